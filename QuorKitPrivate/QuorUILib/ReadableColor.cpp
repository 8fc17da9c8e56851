#include "QuorKitPrivate/QuorUILib/ReadableColor.h"

#include <algorithm>
#include <cmath>

namespace QuorKitPrivate {
namespace {

// clang-format off
constexpr int    kSearchSteps    = 16;   // bisection steps of the mix towards black or white
// An adjusted colour aims a little past the minimum: antialiased strokes come out a shade lighter
// than the colour they are drawn in.
constexpr double kAdjustedMargin = 0.3;
// clang-format on

double linear(double channel) {
  return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
  const QColor rgb = c.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor mix(const QColor& a, const QColor& b, double t) {
  const QColor x = a.toRgb(), y = b.toRgb();
  return QColor::fromRgbF(static_cast<float>(x.redF() + (y.redF() - x.redF()) * t),
                          static_cast<float>(x.greenF() + (y.greenF() - x.greenF()) * t),
                          static_cast<float>(x.blueF() + (y.blueF() - x.blueF()) * t));
}

}  // namespace

QColor over(const QColor& color, const QColor& surface) {
  return mix(surface, color, color.alphaF());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& color, const QColor& surface, double minimum) {
  const QColor shown = over(color, surface);
  if (contrastRatio(shown, surface) >= minimum) return shown;
  const QColor black(Qt::black), white(Qt::white);
  const QColor target =
      contrastRatio(black, surface) >= contrastRatio(white, surface) ? black : white;
  const double aim = minimum + kAdjustedMargin;
  if (contrastRatio(target, surface) < aim) return target;
  double low = 0, high = 1;  // contrast grows with the share of the target
  for (int i = 0; i < kSearchSteps; ++i) {
    const double mid = (low + high) / 2;
    (contrastRatio(mix(shown, target, mid), surface) >= aim ? high : low) = mid;
  }
  return mix(shown, target, high);
}

}  // namespace QuorKitPrivate
