/*
 * Draws two looping shimmer effects. ShimmerEffect lays a coloured child widget over any view and
 * animates its position, finding it again by object name when it is to be removed.
 * ShimmerTextField instead filters its own drawing through a graphics effect whose gradient moves
 * with a looping animation. Both take their size when they start, and both set up everything but
 * leave the animation stopped while motion is reduced.
 */
#include "QuorKitPrivate/QuorUILib/Shimmer.h"

#include <QGraphicsEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include "QuorKitPrivate/QuorUILib/Motion.h"

namespace QuorKitPrivate {

namespace {

// Paints the colour at full strength in the middle, fading to nothing at both side edges, so the
// moving band has no hard border.
class GradientBand final : public QWidget {
 public:
  GradientBand(QWidget* parent, const QColor& color) : QWidget(parent), color_(color) {
    setObjectName(QLatin1String(ShimmerEffect::kLayerName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    // The same colour with zero alpha, so only the opacity changes along the gradient and not the
    // hue.
    QColor clear = color_;
    clear.setAlpha(0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.5, color_);
    gradient.setColorAt(1, clear);
    painter.fillRect(rect(), gradient);
  }

 private:
  QColor color_;
};

// clang-format off
constexpr std::array<double, 3> kFrom = {-0.6, -0.3, 0.0};
constexpr std::array<double, 3> kTo   = { 1.0,  1.3, 1.6};
constexpr int kCycleMs = 800;
// clang-format on

std::array<double, 3> locationsAt(double t) {
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = kFrom[i] + (kTo[i] - kFrom[i]) * t;
  return out;
}

// Draws the field through a mask: white keeps the text, white at half alpha halves it.
class ShimmerMask final : public QGraphicsEffect {
 public:
  ShimmerMask(QObject* parent, QSize size) : QGraphicsEffect(parent), size_(size) {}
  void setProgress(double t) {
    t_ = t;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) return;
    const auto l = locationsAt(t_);
    const double w = size_.width();
    {
      // The inner scope ends this painter before the pixmap is drawn below.
      QPainter mask(&pixmap);
      // DestinationIn keeps the pixmap's colours and multiplies its alpha by the gradient's, so
      // the white itself never shows.
      mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      QLinearGradient gradient(l[0] * w, 0, l[2] * w, 0);
      gradient.setColorAt(0, QColor(255, 255, 255, 255));
      // The middle stop as a fraction of the band: 0.3 / 0.6 = 0.5 throughout the cycle.
      gradient.setColorAt((l[1] - l[0]) / (l[2] - l[0]), QColor(255, 255, 255, 128));
      gradient.setColorAt(1, QColor(255, 255, 255, 255));
      gradient.setSpread(QGradient::PadSpread);
      // The painter works in logical units: 200 pixels at a ratio of 2 are 100 units wide.
      mask.fillRect(QRect(QPoint(0, 0), pixmap.size() / pixmap.devicePixelRatio()), gradient);
    }
    painter->drawPixmap(offset, pixmap);
  }

 private:
  QSize size_;
  double t_ = 0;
};

}  // namespace

// Starts by removing an earlier band, so repeated calls do not stack. `view` must not be null
// here. For a view 100 wide and a duration of 1.5, the band runs from x = -100 to 100 in 1500 ms.
void ShimmerEffect::apply(QWidget* view, const QColor& color, double duration) {
  remove(view);
  const int width = view->width();
  auto* band = new GradientBand(view, color);
  band->setGeometry(QRect(-width, 0, width, view->height()));
  auto* animation = new QPropertyAnimation(band, "pos", band);
  animation->setObjectName(QLatin1String(kAnimationName));
  animation->setStartValue(QPoint(-width, 0));
  animation->setEndValue(QPoint(width, 0));
  animation->setDuration(int(duration * 1000));
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setLoopCount(-1);
  band->show();
  band->raise();
  if (!shouldReduceMotion()) animation->start();
}

void ShimmerEffect::remove(QWidget* view) {
  if (view == nullptr) return;
  // Searches direct children only, so a band on a nested view is left alone.
  auto* band = view->findChild<QWidget*>(QLatin1String(kLayerName), Qt::FindDirectChildrenOnly);
  if (band == nullptr) return;
  if (auto* animation = band->findChild<QAbstractAnimation*>(QLatin1String(kAnimationName)))
    animation->stop();
  // Deleted at once rather than later, so that apply() can add a new band under the same name
  // straight away.
  delete band;
}

ShimmerTextField::ShimmerTextField(QWidget* parent) : QLineEdit(parent) {}

void ShimmerTextField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  startShimmer();
}

// Runs at every show, replacing animation and mask so that the mask takes the field's current
// size.
void ShimmerTextField::startShimmer() {
  maskSize_ = size();
  delete animation_;
  auto* mask = new ShimmerMask(this, maskSize_);
  setGraphicsEffect(mask);  // replaces (and deletes) an earlier mask
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(kCycleMs);
  animation_->setLoopCount(-1);
  // With the mask as context, the connection ends when the mask is replaced.
  connect(animation_, &QVariantAnimation::valueChanged, mask,
          [mask](const QVariant& v) { mask->setProgress(v.toDouble()); });
  if (!shouldReduceMotion()) animation_->start();
}

std::array<double, 3> ShimmerTextField::locations() const {
  // Before the first show there is no animation, and the stops are those of the cycle's start.
  return locationsAt(animation_ ? animation_->currentValue().toDouble() : 0.0);
}

bool ShimmerTextField::isShimmering() const {
  return animation_ && animation_->state() == QAbstractAnimation::Running;
}

}  // namespace QuorKitPrivate
