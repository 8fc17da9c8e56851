/*
 * Paints four progress widgets with QPainter: a flat bar, a countdown ring, a turning arc and
 * moving diagonal stripes. Setters store state and ask for a repaint with update(), and paintEvent
 * turns that state into shapes. The bar changes only when it is set from outside, while a QTimer
 * steps the ring and the arc and an endless QVariantAnimation moves the stripes. These timers and
 * animations are children of their widgets, which own them.
 */
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "QuorKitPrivate/QuorUILib/Motion.h"

namespace QuorKitPrivate {

// MARK: - Bar

BarProgressIndicator::BarProgressIndicator(QWidget* parent)
    : QWidget(parent),
      trackBackgroundColor_(palette().color(QPalette::Base)),
      trackColor_(palette().color(QPalette::Highlight)) {}

void BarProgressIndicator::setDoubleValue(double value) {
  // NaN never equals itself, so without the second test each repeated NaN would cause a repaint.
  // The raw value is stored; clamping happens in fillFrame.
  if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
  value_ = value;
  update();
}

void BarProgressIndicator::setTrackBackgroundColor(const QColor& color) {
  if (color == trackBackgroundColor_) return;
  trackBackgroundColor_ = color;
  update();
}

void BarProgressIndicator::setTrackColor(const QColor& color) {
  if (color == trackColor_) return;
  trackColor_ = color;
  update();
}

QRectF BarProgressIndicator::fillFrame(const QRectF& bounds, double value) {
  double width = bounds.width();
  if (!std::isfinite(width) || width < 0) width = 0;
  // Not a number: nothing done yet. Out of range: the nearest end, never a fill that leaves the
  // bar's start empty or one computed from infinities.
  const double fraction = std::isnan(value) ? 0 : std::clamp(value, 0.0, 100.0) / 100;
  const double remaining = 1 - fraction;
  // The frame keeps the full width and slides left. At 25 percent of a bar 200 wide it starts at
  // -150 and ends at 50, so paintEvent cuts it to the visible 50.
  return QRectF(bounds.x() - remaining * width, bounds.y(), width, bounds.height());
}

void BarProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF bounds(rect());
  painter.fillRect(bounds, trackBackgroundColor_);
  const QRectF fill = fillFrame().intersected(bounds);
  if (!fill.isEmpty()) painter.fillRect(fill, trackColor_);
}

// MARK: - Countdown

CountdownProgressIndicator::CountdownProgressIndicator(QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)) {
  // One tick shows one precomputed step. On the last one stop() comes before finished(), so a slot
  // sees isAnimating() false and may call start() again; in the opposite order stop() would cancel
  // that new run.
  connect(timer_, &QTimer::timeout, this, [this] {
    if (nextStep_ >= steps_.size()) {
      stop();
      return;
    }
    setDoubleValue(steps_[nextStep_++]);
    if (nextStep_ >= steps_.size()) {
      stop();
      emit finished();
    }
  });
}

CountdownProgressIndicator::~CountdownProgressIndicator() {
  timer_->stop();
}

// Setting a value does not halt a running countdown, whose next tick overwrites it.
void CountdownProgressIndicator::setDoubleValue(double value) {
  if (value == value_) return;
  value_ = value;
  update();
}

std::vector<double> CountdownProgressIndicator::countdownSteps(double initialValue, double duration,
                                                               double tick) {
  if (!std::isfinite(duration) || !std::isfinite(tick) || duration <= 0 || tick <= 0) return {0.0};
  // A tick that does not divide the duration makes one shorter last step, still ending at 0.
  const double exact = duration / tick;
  // The small subtraction absorbs rounding in the division: 5.0000000000001 gives 5 steps, not 6.
  // With the defaults 0.5 and 0.1 and a start of 100, the steps are 80, 60, 40, 20 and 0.
  const int count = std::max(1, int(std::ceil(exact - 1e-9)));
  std::vector<double> out;
  out.reserve(std::size_t(count));
  for (int i = 1; i < count; ++i) out.push_back(initialValue * (1 - double(i) / count));
  // Appended as a literal so that the countdown ends on exactly 0, with no rounding residue.
  out.push_back(0.0);
  return out;
}

int CountdownProgressIndicator::interval() {
  if (!interval_) interval_ = int(countdownSteps(initialValue, duration, tick).size());
  return *interval_;
}

// The steps are fixed here, so changes to duration, tick or initialValue during a run take effect
// at the next start(). An unusable tick gives an interval of 0: the single step to 0 then runs
// from the event loop, so finished() is not emitted inside this call.
void CountdownProgressIndicator::start() {
  steps_ = countdownSteps(initialValue, duration, tick);
  nextStep_ = 0;
  setDoubleValue(initialValue);
  isAnimating_ = true;
  const double ms = std::isfinite(tick) && tick > 0 ? tick * 1000 : 0;
  timer_->start(int(std::lround(ms)));
}

// Leaves the value where it is and does not emit finished(), which is reserved for a countdown
// that reaches its last step.
void CountdownProgressIndicator::stop() {
  timer_->stop();
  isAnimating_ = false;
}

CountdownProgressIndicator::ControlSize CountdownProgressIndicator::controlSizeFor(double width) {
  return width <= 24 ? ControlSize::mini : ControlSize::regular;
}

void CountdownProgressIndicator::paintEvent(QPaintEvent* event) {
  controlSize_ = controlSizeFor(event->rect().width());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  const double line = controlSize_ == ControlSize::mini ? 2 : 3;
  // The pen is centred on the outline, so the inset keeps the whole stroke inside the widget.
  const QRectF r((width() - side) / 2 + line, (height() - side) / 2 + line, side - 2 * line,
                 side - 2 * line);
  if (r.width() <= 0) return;
  QColor track = palette().color(QPalette::WindowText);
  track.setAlphaF(0.15f);
  painter.setPen(QPen(track, line));
  painter.drawEllipse(r);
  const double fraction =
      std::isfinite(value_) && initialValue > 0 ? std::clamp(value_ / 100, 0.0, 1.0) : 0;
  painter.setPen(QPen(palette().color(QPalette::Highlight), line, Qt::SolidLine, Qt::FlatCap));
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting at
  // 90 degrees with a negative span draws clockwise from the top: a value of 50 spans -2880, half
  // a turn.
  painter.drawArc(r, 90 * 16, int(-fraction * 360 * 16));
}

// MARK: - Barber pole

namespace {
// clang-format off
constexpr int kSpinnerStepMs      = 80;
// Twelve steps make a full turn, which takes 960 ms at 80 ms a step.
constexpr int kSpinnerStepDegrees = 30;
constexpr int kSpinnerArcDegrees  = 270;
// clang-format on
}  // namespace

SpinningProgressIndicator::SpinningProgressIndicator(ControlSize size, QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)), color_(palette().color(QPalette::WindowText)) {
  setFixedSize(int(size), int(size));
  timer_->setInterval(kSpinnerStepMs);
  connect(timer_, &QTimer::timeout, this, &SpinningProgressIndicator::advance);
  // An explicit hide keeps the indicator hidden when its parent is shown, until setSpinning(true).
  hide();
}

void SpinningProgressIndicator::setSpinning(bool spinning) {
  // The timer itself holds the spinning state, so there is no separate flag to keep in step with
  // it.
  if (spinning == timer_->isActive()) return;
  if (spinning) {
    timer_->start();
  } else {
    timer_->stop();
  }
  setVisible(spinning);
}

bool SpinningProgressIndicator::isSpinning() const {
  return timer_->isActive();
}

void SpinningProgressIndicator::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void SpinningProgressIndicator::advance() {
  angle_ = (angle_ + kSpinnerStepDegrees) % 360;
  update();
}

void SpinningProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double pen = width() >= int(ControlSize::regular) ? 2 : 1.5;
  painter.setPen(QPen(color_, pen, Qt::SolidLine, Qt::RoundCap));
  const double inset = pen;
  // The negated angle turns the arc clockwise, since Qt's positive angles run anticlockwise.
  painter.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -angle_ * 16,
                  kSpinnerArcDegrees * 16);
}

BarberPoleView::BarberPoleView(QWidget* parent)
    : QWidget(parent),
      color_(palette().color(QPalette::Highlight)),
      animation_(new QVariantAnimation(this)) {
  // Mouse events pass through to the widget underneath, so stripes laid over a control do not
  // block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(kPassMs);
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    // The animation runs from 0 to 1 and is scaled by the current width, so a resize is picked up
    // at the next frame without a restart.
    offset_ = v.toDouble() * width();
    update();
  });
}

void BarberPoleView::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void BarberPoleView::setCornerRadius(double radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  update();
}

bool BarberPoleView::isMoving() const {
  return animation_->state() == QAbstractAnimation::Running;
}

void BarberPoleView::setAnimating(bool animating) {
  if (animating == isAnimating_) return;
  isAnimating_ = animating;
  // With reduced motion the stripes are still drawn, but stand still at offset 0. The preference
  // is read only at this switch, so a later change takes effect the next time animating is turned
  // on.
  if (animating && !shouldReduceMotion()) {
    animation_->start();
  } else {
    animation_->stop();
    offset_ = 0;
  }
  update();
}

// Five periods of two stripe widths add up to the pole's width, which lets groups join without a
// gap. A pole 200 wide gets stripes of 20, one every 40.
BarberPoleView::Stripes BarberPoleView::stripesFor(double width) {
  if (!std::isfinite(width) || width <= 0) return {};
  const double w = width / 10;
  return Stripes{w, 5, 2 * w};
}

void BarberPoleView::paintEvent(QPaintEvent*) {
  if (!isAnimating_) return;
  const Stripes s = stripesFor(width());
  if (s.perGroup == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(currentOpacity());
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.setClipPath(clip);
  const double w = s.stripeWidth, h = height();
  // Two groups one width apart, both moving right by `offset_`: the pattern repeats every pass.
  for (double groupStart : {offset_ - width(), offset_}) {
    // At offset 0 on a pole 200 wide the groups start at -200 and 0; at offset 200 they start at 0
    // and 200. Both show the same picture, so the loop restarts without a jump. The left group
    // also fills the corner that the slant would leave bare.
    for (int i = 0; i < s.perGroup; ++i) {
      const double x = groupStart + i * s.period;
      // y down here: the stripe's top edge lies 2w right of its bottom edge.
      QPainterPath stripe;
      stripe.moveTo(x, h);
      stripe.lineTo(x + 2 * w, 0);
      stripe.lineTo(x + 3 * w, 0);
      stripe.lineTo(x + w, h);
      stripe.closeSubpath();
      painter.fillPath(stripe, color_);
    }
  }
}

}  // namespace QuorKitPrivate
