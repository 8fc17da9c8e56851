#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QMargins>
#include <QMetaObject>
#include <QRectF>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

class QPainter;
class QWidget;

class QAbstractButton;

namespace QuorKit {

enum class Axis { vertical, horizontal };

// A new separator line, 96 x 5 for horizontal and 5 x 96 for vertical; layouts give its size.
QFrame* makeSeparator(Axis axis, QWidget* parent = nullptr);

// Edge insets as Qt margins (left, top, right, bottom).
inline QMargins uniformInsets(int all) {
  return QMargins(all, all, all, all);
}
inline QMargins insets(int horizontal, int vertical) {
  return QMargins(horizontal, vertical, horizontal, vertical);
}

// Corner masks, named for unflipped geometry (y up).
namespace CACornerMask {
// clang-format off
inline constexpr std::uint32_t topLeft = 4, topRight = 8, bottomRight = 2, bottomLeft = 1, all = 15;
// clang-format on
}  // namespace CACornerMask

// Sends a recorded key event to `receiver` as a key press. Anything but a key value, or a key the
// program cannot name, is dropped. Modifiers map to physical keys: command is Super.
void replayKeyDown(QWidget* receiver, const NSEventValue& value);

// "Namespace::Name" -> "Name".
QString unqualifiedClassName(const QMetaObject& meta);

// X11 has no portable behind-window blur or glass: the background view paints the window colour,
// opaque, and the style is accepted for the callers' sake only.
enum class GlassStyle { regular = 0, clear = 1 };

class EffectView final : public QWidget {
 public:
  explicit EffectView(QWidget* parent = nullptr);
};

// A new background view that holds `content` pinned to its four edges. The caller owns the result.
EffectView* wrappedInEffectView(QWidget* content, GlassStyle style = GlassStyle::regular);

// `image` with its shape filled in `tint`: drawn at the tint's opacity, then the tint laid over it
// source-atop, so a translucent tint lets the image's own colours show through.
QImage tinted(const QImage& image, const QColor& tint);
void drawTinted(QPainter& painter, const QImage& image, const QRectF& destination,
                const QColor& tint);

// `wanted` limited to the available area of the screen `window` is on (the primary screen before
// it is shown), less a margin: at a device-pixel ratio of 2 a window laid out for a large screen
// must still show its buttons.
QSize fittedToScreen(QSize wanted, const QWidget& window);

// Shows `icon` on `button` in the button's text colour, and again whenever its palette changes:
// a symbolic icon is one shape in one colour, which must follow the theme like the text does.
void setSymbolicIcon(QAbstractButton* button, const QIcon& icon);

// There are no interface files to load a controller from: the name the file would carry, the
// unqualified name of `namedAfter`, becomes the new widget's object name, which style sheets and
// findChild look up.
template <class Widget>
requires std::is_base_of_v<QWidget, Widget> std::unique_ptr<Widget> makeNamedAfter(
    const QMetaObject& namedAfter) {
  auto widget = std::make_unique<Widget>();
  widget->setObjectName(unqualifiedClassName(namedAfter));
  return widget;
}

// Hosts a widget for trying it out on its own (a development window); the widget fills it and is
// held for the preview's lifetime.
class Preview final : public QWidget {
 public:
  explicit Preview(std::unique_ptr<QWidget> viewController, QWidget* parent = nullptr);
  QWidget* viewController() const { return viewController_; }

 private:
  QWidget* viewController_;
};

std::unique_ptr<Preview> preview(std::unique_ptr<QWidget> viewController);

}  // namespace QuorKit
