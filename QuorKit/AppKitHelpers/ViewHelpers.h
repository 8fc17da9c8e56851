#pragma once

#include <QFrame>
#include <QMargins>
#include <cstdint>

#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

class QWidget;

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

}  // namespace QuorKit
