#pragma once

#include <QColor>

#include "Packages/TavrelSettings/Public/Theme.h"

class QPalette;
class QWidget;

namespace TavrelSettings {

// The surface painted where a theme asks for glass: X11 has no portable behind-window blur, and a
// see-through panel leaves its rows floating over whatever is behind it, so an opaque material
// that suits the theme's text is painted (dark text: a light material; light text: a dark one).
QColor glassMaterial(const Theme::Color& text);

// The opaque colour under the panel's content: the glass material, else the background without
// its transparency (the colour that text must stand out from).
QColor panelSurface(const Theme::Color& background, const Theme::Color& text, bool glass);
inline QColor panelSurface(const Theme& theme) {
  return panelSurface(theme.background, theme.text, theme.isGlassEffectEnabled);
}

// The panel's palette: `surface` behind everything, the text colours made readable on it. Set on
// the panel's root view, it reaches every label, field and button inside.
void applyPanelPalette(QPalette& palette, const QColor& surface, const Theme::Color& text,
                       const Theme::Color& secondaryText);

// Marks `panel` as the root whose palette applyPanelPalette filled.
void markPanelRoot(QWidget* panel);
// The palette of the panel around `widget` (its own when it is in none). Views inside the panel
// read the surface from it: a view with a style sheet does not inherit its parent's palette.
QPalette panelPaletteOf(const QWidget* widget);

// Colours `widget`'s text with `color` made readable on the surface its palette inherits (the
// Window role), and again whenever that surface changes: a theme change reaches the labels and
// the panel's surface in either order.
void setReadableTextColor(QWidget* widget, const Theme::Color& color);

}  // namespace TavrelSettings
