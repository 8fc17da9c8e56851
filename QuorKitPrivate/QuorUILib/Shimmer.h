#pragma once

#include <QColor>
#include <QLineEdit>
#include <array>

class QVariantAnimation;
class QWidget;

namespace QuorKitPrivate {

// A soft band of a colour swept over a view from left to right, over and over, until removed.
// The band is a child widget named "GradientLayer"; its travel and size are the view's at the time
// the effect is applied. While motion is reduced the band is added but does not move (it stays
// outside the view).
namespace ShimmerEffect {
void apply(QWidget* view, const QColor& color, double duration);
void remove(QWidget* view);
inline constexpr const char* kLayerName = "GradientLayer";
inline constexpr const char* kAnimationName = "GradientAnimation";
}  // namespace ShimmerEffect

// A text field whose text dims under a half-transparent band that crosses it every 0.8 s, from
// the moment it is shown in a window. The band's mask has the size the field had then.
class ShimmerTextField final : public QLineEdit {
  Q_OBJECT
 public:
  explicit ShimmerTextField(QWidget* parent = nullptr);

  // The band's gradient stops at this moment (from -0.6, -0.3, 0 to 1.0, 1.3, 1.6 per cycle).
  std::array<double, 3> locations() const;
  bool isShimmering() const;
  QSize maskSize() const { return maskSize_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void startShimmer();
  QVariantAnimation* animation_ = nullptr;
  QSize maskSize_;
};

}  // namespace QuorKitPrivate
