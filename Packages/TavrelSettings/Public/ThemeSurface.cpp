#include "Packages/TavrelSettings/Public/ThemeSurface.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace TavrelSettings {
namespace {

// clang-format off
constexpr QRgb kLightMaterial = qRgb(236, 236, 238);
constexpr QRgb kDarkMaterial  = qRgb(44, 44, 46);
constexpr int  kSearchSteps   = 16;   // bisection steps of the mix towards black or white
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

constexpr const char* kThemeTextProperty = "tavrelThemeTextColor";
constexpr const char* kPanelRootProperty = "tavrelPanelRoot";

void resolveTextColor(QWidget* widget) {
  const QVariant wanted = widget->property(kThemeTextProperty);
  if (!wanted.isValid()) return;
  QPalette palette = widget->palette();
  const QColor color =
      readableOn(wanted.value<QColor>(), panelPaletteOf(widget).color(QPalette::Window));
  if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color) {
    return;  // also ends the palette change that setting it causes
  }
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

class PaletteFollower final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
      if (auto* widget = qobject_cast<QWidget*>(watched)) resolveTextColor(widget);
    }
    return false;
  }
};

}  // namespace

void markPanelRoot(QWidget* panel) {
  panel->setProperty(kPanelRootProperty, true);
}

QPalette panelPaletteOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->property(kPanelRootProperty).toBool()) return w->palette();
  }
  return widget != nullptr ? widget->palette() : QPalette();
}

void setReadableTextColor(QWidget* widget, const Theme::Color& color) {
  static PaletteFollower follower;
  if (!widget->property(kThemeTextProperty).isValid()) widget->installEventFilter(&follower);
  widget->setProperty(kThemeTextProperty, color.toQColor());
  resolveTextColor(widget);
}

QColor glassMaterial(const Theme::Color& text) {
  return QColor(text.toQColor().lightnessF() > 0.5 ? kDarkMaterial : kLightMaterial);
}

QColor panelSurface(const Theme::Color& background, const Theme::Color& text, bool glass) {
  if (glass) return glassMaterial(text);
  QColor color = background.toQColor();
  color.setAlphaF(1.0f);
  return color;
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& color, const QColor& surface, double minimum) {
  const QColor shown = mix(surface, color, color.alphaF());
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

void applyPanelPalette(QPalette& palette, const QColor& surface, const Theme::Color& text,
                       const Theme::Color& secondaryText) {
  const QColor primary = readableOn(text.toQColor(), surface);
  const QColor secondary = readableOn(secondaryText.toQColor(), surface);
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, surface);
    palette.setColor(group, QPalette::Button, surface);
    palette.setColor(group, QPalette::WindowText, primary);
    palette.setColor(group, QPalette::Text, primary);
    palette.setColor(group, QPalette::ButtonText, primary);
    palette.setColor(group, QPalette::PlaceholderText, secondary);
  }
  for (const auto role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    palette.setColor(QPalette::Disabled, role, secondary);
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, surface);
  palette.setColor(QPalette::Disabled, QPalette::Button, surface);
}

}  // namespace TavrelSettings
