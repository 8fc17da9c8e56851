#pragma once

#include <QColor>

namespace QuorKitPrivate {

// The smallest contrast of text on its background that the program draws (the WCAG 2 level AA
// figure for body text).
inline constexpr double kMinimumTextContrast = 4.5;
// The text of a disabled item: WCAG leaves inactive controls out, and its 3:1 for the parts of
// controls keeps such an item legible while it stays dimmer than the rest.
inline constexpr double kMinimumDisabledTextContrast = 3.0;
// A selection highlight against the surface around it: below this the selected row is hard to
// find at a glance. The quiet highlights of the dark built-in themes (from 1.56:1) keep theirs.
inline constexpr double kMinimumSelectionContrast = 1.5;

// `color` as it shows on the opaque `surface`: its transparency composited.
QColor over(const QColor& color, const QColor& surface);

// WCAG 2 contrast ratio of two colours taken as opaque, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// `color` as it shows on `surface` (its transparency composited), moved towards black or white,
// whichever the surface allows, just far enough to keep `minimum` contrast on it. Themes keep
// their colours; only what is drawn is adjusted, so a theme with faint text stays readable.
QColor readableOn(const QColor& color, const QColor& surface,
                  double minimum = kMinimumTextContrast);

}  // namespace QuorKitPrivate
