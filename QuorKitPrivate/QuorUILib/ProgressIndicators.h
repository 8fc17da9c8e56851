#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;

namespace QuorKitPrivate {

// A flat progress bar: the track in `trackBackgroundColor`, the filled part in `trackColor`
// sliding in from the left. The value is a percentage; values outside 0...100 are clamped, and a
// value that is not a number (or a bar without width) draws empty.
class BarProgressIndicator final : public QWidget {
  Q_OBJECT
 public:
  explicit BarProgressIndicator(QWidget* parent = nullptr);

  double doubleValue() const { return value_; }
  void setDoubleValue(double value);
  QColor trackBackgroundColor() const { return trackBackgroundColor_; }
  void setTrackBackgroundColor(const QColor& color);
  QColor trackColor() const { return trackColor_; }
  void setTrackColor(const QColor& color);

  // The filled part's frame: the bounds moved left by the part still to go.
  QRectF fillFrame() const { return fillFrame(QRectF(rect()), value_); }
  static QRectF fillFrame(const QRectF& bounds, double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
  QColor trackBackgroundColor_;
  QColor trackColor_;
};

// A determinate circular indicator set up for a countdown from `initialValue` to 0 over
// `duration` seconds in steps of `tick` seconds. Drawn small (mini) up to 24 points wide.
class CountdownProgressIndicator final : public QWidget {
  Q_OBJECT
 public:
  enum class ControlSize { regular = 0, mini = 2 };

  explicit CountdownProgressIndicator(QWidget* parent = nullptr);
  ~CountdownProgressIndicator() override;

  double duration = 0.5;
  double initialValue = 100;
  double tick = 0.1;

  double doubleValue() const { return value_; }
  void setDoubleValue(double value);
  bool isAnimating() const { return isAnimating_; }
  // The number of steps, worked out on first use.
  int interval();

  // Runs the countdown from `initialValue`; a running one starts over. Ends with the value 0.
  void start();
  void stop();

  static ControlSize controlSizeFor(double width);
  ControlSize controlSize() const { return controlSize_; }
  // The values after each step: `initialValue` down to exactly 0 in ceil(duration / tick)
  // equal steps; a single step to 0 for a duration or tick that is not positive and finite.
  static std::vector<double> countdownSteps(double initialValue, double duration, double tick);

 signals:
  void finished();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 100;
  bool isAnimating_ = false;
  std::optional<int> interval_;
  ControlSize controlSize_ = ControlSize::regular;
  QTimer* timer_;
  std::vector<double> steps_;
  std::size_t nextStep_ = 0;
};

// The indeterminate circular indicator: an open arc that turns while something is in progress,
// hidden while stopped. Mini is the size that sits beside a small control's label.
class SpinningProgressIndicator final : public QWidget {
  Q_OBJECT
 public:
  enum class ControlSize { regular = 16, mini = 10 };
  explicit SpinningProgressIndicator(ControlSize size = ControlSize::regular,
                                     QWidget* parent = nullptr);

  // Starts (and shows) or stops (and hides) the indicator.
  void setSpinning(bool spinning);
  bool isSpinning() const;
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // Turns by one step (what each tick of the timer does).
  void advance();
  int angle() const { return angle_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_;
  int angle_ = 0;
  QColor color_;
};

// Diagonal stripes that move while something is busy; invisible while not animating.
class BarberPoleView final : public QWidget {
  Q_OBJECT
 public:
  explicit BarberPoleView(QWidget* parent = nullptr);

  float maxOpacity = 0.5f;
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  bool isAnimating() const { return isAnimating_; }
  void setAnimating(bool animating);
  // The opacity the stripes are drawn with: maxOpacity while animating, else 0.
  double currentOpacity() const { return isAnimating_ ? maxOpacity : 0; }
  // Whether the stripes are moving (not while motion is reduced).
  bool isMoving() const;

  // The stripe pattern of a pole `width` wide: stripes of width/10, five per group, 2 stripe
  // widths apart, each slanted by 2 stripe widths; none for a pole without width.
  struct Stripes {
    double stripeWidth = 0;
    int perGroup = 0;
    double period = 0;
    friend bool operator==(const Stripes&, const Stripes&) = default;
  };
  static Stripes stripesFor(double width);
  // One pass moves both groups right by the pole's width.
  static constexpr int kPassMs = 1250;

  double offset() const { return offset_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  double cornerRadius_ = 8;
  bool isAnimating_ = false;
  double offset_ = 0;
  QVariantAnimation* animation_;
};

}  // namespace QuorKitPrivate
