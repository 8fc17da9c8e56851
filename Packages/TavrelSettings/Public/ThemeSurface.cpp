/*
 * Works out the opaque colour a panel paints, fills a palette from it, and keeps themed text
 * readable on it. A widget's wanted text colour is kept in a dynamic property, and an event filter
 * resolves it again when the widget's palette or parent changes. The colour to stand out from is
 * the Window role of the nearest ancestor marked as panel root, so unmarked trees fall back to the
 * widget's own palette.
 */
#include "Packages/TavrelSettings/Public/ThemeSurface.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

#include "QuorKitPrivate/QuorUILib/ReadableColor.h"

namespace TavrelSettings {

using QuorKitPrivate::readableOn;

namespace {

// clang-format off
constexpr QRgb kLightMaterial = qRgb(236, 236, 238);
constexpr QRgb kDarkMaterial  = qRgb(44, 44, 46);
// clang-format on

constexpr const char* kThemeTextProperty = "tavrelThemeTextColor";
constexpr const char* kPanelRootProperty = "tavrelPanelRoot";

// Starts from the stored wanted colour each time, not from the last adjusted one, so repeated
// surface changes do not pile up adjustments.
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
      // A new parent can put the widget under another panel root, so ParentChange needs the same
      // work as a palette change.
      if (auto* widget = qobject_cast<QWidget*>(watched)) resolveTextColor(widget);
    }
    // False lets the widget go on to handle the event itself.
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
  // Holds no state per widget, so one instance serves them all.
  static PaletteFollower follower;
  // Tested before the property is set below: a valid property means the filter is already
  // installed.
  if (!widget->property(kThemeTextProperty).isValid()) widget->installEventFilter(&follower);
  widget->setProperty(kThemeTextProperty, color.toQColor());
  resolveTextColor(widget);
}

QColor glassMaterial(const Theme::Color& text) {
  // White text has lightness 1 and gets (44, 44, 46); exactly 0.5 still gets the light material.
  return QColor(text.toQColor().lightnessF() > 0.5 ? kDarkMaterial : kLightMaterial);
}

QColor panelSurface(const Theme::Color& background, const Theme::Color& text, bool glass) {
  if (glass) return glassMaterial(text);
  QColor color = background.toQColor();
  color.setAlphaF(1.0f);
  return color;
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
  // Disabled text takes the secondary colour in all four roles, so it differs from active text.
  for (const auto role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    palette.setColor(QPalette::Disabled, role, secondary);
  }
  palette.setColor(QPalette::Disabled, QPalette::Window, surface);
  palette.setColor(QPalette::Disabled, QPalette::Button, surface);
}

}  // namespace TavrelSettings
