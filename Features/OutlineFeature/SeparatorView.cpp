/*
 * Fills its whole rectangle with one theme colour, initially the theme's border; setting the
 * colour it already has schedules no repaint.
 */
#include "Features/OutlineFeature/SeparatorView.h"

#include <QPainter>

namespace Tavrel {

SeparatorView::SeparatorView(QWidget* parent) : QWidget(parent), color_(initialTheme().border) {}

void SeparatorView::setColor(const ThemeColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void SeparatorView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color_.toQColor());
}

}  // namespace Tavrel
