#pragma once

#include "Platform/X11/Connection.h"

namespace platform::x11 {

// Only tests use these today (no program moves the pointer).

// The pointer through XTest, as if moved and clicked by hand. Buttons are X's: 1 left, 2 middle,
// 3 right, 4 and 5 a wheel step up and down, 6 and 7 left and right.
bool fakeMotion(Connection& c, int rootX, int rootY);
bool fakeButton(Connection& c, unsigned button, bool press);
// Moves to the point, then presses and releases the button there.
bool clickAt(Connection& c, int rootX, int rootY, unsigned button = 1);

}  // namespace platform::x11
