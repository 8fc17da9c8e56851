#pragma once
// The pointer through XTest, as if moved and clicked by hand. Buttons are X's: 1 left, 2 middle,
// 3 right, 4 and 5 a wheel step up and down, 6 and 7 left and right. Each call waits until the
// server has handled it and answers whether it did so without an error.

#include "Platform/X11/Connection.h"

namespace testsupport {

bool fakeMotion(platform::x11::Connection& c, int rootX, int rootY);
bool fakeButton(platform::x11::Connection& c, unsigned button, bool press);
// Moves to the point, then presses and releases the button there.
bool clickAt(platform::x11::Connection& c, int rootX, int rootY, unsigned button = 1);

}  // namespace testsupport
