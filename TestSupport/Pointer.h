#pragma once
// The pointer through XTest, as if moved and clicked by hand. Buttons are X's: 1 left, 2 middle,
// 3 right, 4 and 5 a wheel step up and down, 6 and 7 left and right. Each call waits until the
// server has handled it and answers whether it did so without an error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "Platform/X11/Connection.h"

namespace testsupport {

bool fakeMotion(platform::x11::Connection& c, int rootX, int rootY);
bool fakeButton(platform::x11::Connection& c, unsigned button, bool press);
// Moves to the point, then presses and releases the button there.
bool clickAt(platform::x11::Connection& c, int rootX, int rootY, unsigned button = 1);

// What another client's active grab holds of the input now: "", "pointer", "keyboard",
// "pointer and the keyboard", or "the person's keyboard device" (a grab of that device alone,
// which leaves the core keyboard free). Found by grabbing each, which the server refuses while
// another client holds it; a grab that succeeds is let go at once.
std::string heldGrabs(platform::x11::Connection& c);
// Whether another client holds the person's keyboard device `person`, or their pointer device (a
// press's hold; its id is found only while nothing holds it, since a held device is detached from
// the core device).
// Tried under a server grab, so that a hold taken at that moment comes after the probe's release
// rather than being refused because of it: a test may look while the hold is being taken.
bool personKeyboardHeld(platform::x11::Connection& c, int person);
// Waits until no client holds the pointer or the keyboard (a program lets its grab go a moment
// after its popup closes), running `between` between two looks (the event loop of an in-process
// test, whose own popup would never close otherwise). Empty when free, else what stayed held.
std::string waitUntilInputIsFree(platform::x11::Connection& c, std::chrono::milliseconds timeout,
                                 const std::function<void()>& between = {});

// The popup windows on screen now: override-redirect and mapped (a toolkit's open menus among
// them).
std::size_t popupsShown(platform::x11::Connection& c);

}  // namespace testsupport
