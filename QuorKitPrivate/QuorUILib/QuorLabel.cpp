/*
 * Measures, lays out and paints a capsule with an optional tinted image and one line of text.
 * Setters that affect size go through sizeChanged(), which announces the new size hint, recomputes
 * the stored rectangles and repaints; colour, selection and border setters only repaint.
 * paintEvent draws from the stored rectangles, so relayout() must run after each change of size,
 * text, font or image. Measuring and painting both take their font from systemFont(), which keeps
 * the text and its rectangle in agreement.
 */
#include "QuorKitPrivate/QuorUILib/QuorLabel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"

namespace QuorKitPrivate {

using QuorKit::CGSize;

namespace {

QFont systemFont(double size) {
  QFont font = QApplication::font();
  // Zero or a negative size keeps the application font's own size.
  if (size > 0) font.setPointSizeF(size);
  return font;
}

double smallSystemFontSize() {
  const double size = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont).pointSizeF();
  // pointSizeF() is -1 for a font whose size was set in pixels, hence the fallback.
  return size > 0 ? size : 9;
}

QColor grey() {
  return QColor(142, 142, 147);
}

}  // namespace

QuorLabel::QuorLabel(QWidget* parent)
    : QWidget(parent),
      textSizeClient_(platform::dependency<QuorKit::TextSizeClient>()),
      contentColor_(grey()),
      selectedContentColor_(palette().color(QPalette::HighlightedText)),
      selectedContentBackgroundColor_(palette().color(QPalette::Highlight)),
      fontSize_(smallSystemFontSize()) {
  // Layouts neither stretch nor shrink the label; it gets its size hint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QuorLabel::setContentColor(const QColor& color) {
  if (color == contentColor_) return;
  contentColor_ = color;
  update();
}

void QuorLabel::setSelectedContentColor(const QColor& color) {
  if (color == selectedContentColor_) return;
  selectedContentColor_ = color;
  update();
}

void QuorLabel::setSelectedContentBackgroundColor(const QColor& color) {
  if (color == selectedContentBackgroundColor_) return;
  selectedContentBackgroundColor_ = color;
  update();
}

void QuorLabel::setImage(std::optional<QImage> image) {
  // QImage compares contents, so an equal copy of the image causes no new layout.
  if (image == image_) return;
  image_ = std::move(image);
  sizeChanged();
}

void QuorLabel::setSelected(bool selected) {
  if (selected == isSelected_) return;
  isSelected_ = selected;
  update();
}

void QuorLabel::setBordered(bool bordered) {
  if (bordered == isBordered_) return;
  isBordered_ = bordered;
  update();
}

void QuorLabel::setFontSize(double size) {
  if (size == fontSize_) return;
  fontSize_ = size;
  sizeChanged();
}

void QuorLabel::setStringValue(std::string value) {
  if (value == stringValue_) return;
  stringValue_ = std::move(value);
  // Assistive technologies read the whole text, also when it is truncated on screen.
  setAccessibleName(QString::fromStdString(stringValue_));
  sizeChanged();
}

void QuorLabel::sizeChanged() {
  updateGeometry();
  // updateGeometry() only notifies the parent layout. If the label's size ends up the same, no
  // resize event follows, so the rectangles must be recomputed here.
  relayout();
  update();
}

QColor QuorLabel::foregroundColor() const {
  return isSelected_ ? selectedContentColor_ : contentColor_;
}

QColor QuorLabel::backgroundColor() const {
  if (isSelected_) return selectedContentBackgroundColor_;
  QColor c = contentColor_;
  c.setAlphaF(0.1f);
  return c;
}

QColor QuorLabel::borderColor() const {
  // While selected, the border takes the background's colour and merges with the fill.
  return isSelected_ ? selectedContentBackgroundColor_ : contentColor_;
}

CGSize QuorLabel::measureText() const {
  const QFont font = systemFont(fontSize_);
  return textSizeClient_.size(
      QuorKit::TextSizeCache::Key{font.family().toStdString(), font.pointSizeF(), stringValue_, 0});
}

// The image counts as a square as high as the space between the vertical paddings, whatever its
// own width. Text of 30 by 12 with an image 16 high gives a height of 20 and a width of 30 + 16 +
// 8 = 54.
CGSize QuorLabel::intrinsicSize(CGSize text, std::optional<double> imageHeight) {
  const double ih = imageHeight.value_or(0);
  const double height = std::ceil(std::max(ih, text.height) + 2 * verticalPadding);
  if (!imageHeight) return CGSize{std::ceil(text.width + 2 * horizontalPadding), height};
  return CGSize{
      std::ceil(text.width + std::max(height - 2 * verticalPadding, 0.0) + 2 * horizontalPadding),
      height};
}

// Centres image and text as one block when they fit, else starts at the left padding and lets the
// text lose width. With bounds of 60 by 20, text of 30 by 12 and an image, the image is 16 wide at
// x 7 and the text runs from 23 to 53. At a width of 40 the image moves to 4 and the text keeps 16
// of its 30.
QuorLabel::Layout QuorLabel::layoutFor(QSizeF bounds, double minY, CGSize text, bool hasImage) {
  const double bw = bounds.width(), bh = bounds.height();
  const double side = std::max(bh - 2 * verticalPadding, 0.0);
  const double iw = hasImage ? side : 0;
  const double contentWidth = text.width + iw;
  double x = horizontalPadding;
  if (std::max(bw - 2 * horizontalPadding, 0.0) >= contentWidth) {
    x = std::max((bw - contentWidth) * 0.5, horizontalPadding);
  }
  Layout out;
  if (hasImage) {
    out.imageRect = QRectF(x, minY + (bh - iw) * 0.5, iw, iw);
    x = out.imageRect.right();
  }
  const double width = std::min(std::max(bw - horizontalPadding - x, 0.0), text.width);
  const double height = std::min(side, text.height);
  out.textRect = QRectF(x, minY + (bh - height) * 0.5, width, height);
  return out;
}

CGSize QuorLabel::computeIntrinsicContentSize() const {
  std::optional<double> imageHeight;
  if (image_) imageHeight = image_->deviceIndependentSize().height();
  return intrinsicSize(measureText(), imageHeight);
}

QSize QuorLabel::sizeHint() const {
  const CGSize s = computeIntrinsicContentSize();
  return QSize(int(std::ceil(s.width)), int(std::ceil(s.height)));
}

void QuorLabel::relayout() {
  const Layout l = layoutFor(QSizeF(size()), 0, measureText(), image_.has_value());
  imageRect_ = l.imageRect;
  textRect_ = l.textRect;
}

void QuorLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void QuorLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  // Half the shorter side rounds the ends fully, giving the capsule shape.
  const double radius = std::min(bounds.width(), bounds.height()) * 0.5;
  QPainterPath path;
  path.addRoundedRect(bounds, radius, radius);
  painter.fillPath(path, backgroundColor());
  if (isBordered_) {
    painter.setPen(QPen(borderColor(), 1));
    painter.drawPath(path);
  }
  if (image_) QuorKit::drawTinted(painter, *image_, imageRect_, foregroundColor());
  if (!stringValue_.empty()) {
    painter.setFont(systemFont(fontSize_));
    painter.setPen(foregroundColor());
    // The width is rounded up because cutting 30.4 down to 30 could shorten text that fits.
    const QString text = painter.fontMetrics().elidedText(
        QString::fromStdString(stringValue_), Qt::ElideRight, int(std::ceil(textRect_.width())));
    painter.drawText(textRect_, Qt::AlignCenter | Qt::TextSingleLine, text);
  }
}

}  // namespace QuorKitPrivate
