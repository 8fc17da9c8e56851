/*
 * Slides two still pictures of a viewport past each other, old rows out and new ones in. The
 * caller captures the old picture, changes the rows, captures again and calls play, which lays a
 * widget over the viewport and runs progress_ from 0 to 1. Painting reads that number, the
 * direction and the two pictures, not the rows.
 */
#include "Features/OutlineFeature/Internal/PushTransition.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

namespace Tavrel {

namespace {
constexpr int kDurationMilliseconds = 250;  // the desktop's usual short transition
}

PushTransition::PushTransition(QWidget* viewport, QPixmap before, QPixmap after, From from)
    : QWidget(viewport), before_(std::move(before)), after_(std::move(after)), from_(from) {
  // Clicks during the slide reach the rows beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setGeometry(viewport->rect());
}

void PushTransition::play(QWidget* viewport, QPixmap before, QPixmap after, From from) {
  // A transition still running is replaced: only the newest rows matter.
  for (auto* old : viewport->findChildren<PushTransition*>(Qt::FindDirectChildrenOnly)) {
    old->deleteLater();
  }
  auto* overlay = new PushTransition(viewport, std::move(before), std::move(after), from);
  overlay->show();
  overlay->raise();
  auto* animation = new QVariantAnimation(overlay);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(kDurationMilliseconds);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  QObject::connect(animation, &QVariantAnimation::valueChanged, overlay,
                   [overlay](const QVariant& value) {
                     overlay->progress_ = value.toDouble();
                     overlay->update();
                   });
  QObject::connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
  animation->start();
}

QPixmap PushTransition::capture(QWidget* viewport) {
  QWidget* window = viewport->window();
  // grab takes window coordinates, hence the mapped origin.
  return window->grab(QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size()));
}

void PushTransition::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double width = this->width();
  const double sign = from_ == From::right ? -1.0 : 1.0;
  // With width 400, From::right and progress 0.25, shift is -100: the old picture stands at -100
  // and the new one at 300, flush against its right edge.
  const double shift = sign * width * progress_;
  painter.drawPixmap(QPointF(shift, 0), before_);
  painter.drawPixmap(QPointF(shift - sign * width, 0), after_);
}

}  // namespace Tavrel
