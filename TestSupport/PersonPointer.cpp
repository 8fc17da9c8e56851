/*
 * Moves the session's physical pointer and presses its buttons with XTest device requests, each
 * under an ErrorTrap, so that a protocol error gives false.
 */
#include "TestSupport/PersonPointer.h"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

namespace x11 = platform::x11;

PersonPointer::PersonPointer(x11::Connection& c) : connection_(c), device_(c, true) {}

bool PersonPointer::moveTo(int rootX, int rootY) {
  Display* d = connection_.display();
  int axes[2] = {rootX, rootY};
  x11::ErrorTrap trap(d);
  // False makes the axes absolute, and the two values start at axis 0: {300, 200} means x 300, y
  // 200, not a step by that much.
  const Status ok = XTestFakeDeviceMotionEvent(d, static_cast<XDevice*>(device_.device()), False, 0,
                                               axes, 2, CurrentTime);
  return trap.sync() == Success && ok;
}

bool PersonPointer::button(unsigned button, bool press) {
  Display* d = connection_.display();
  x11::ErrorTrap trap(d);
  const Status ok = XTestFakeDeviceButtonEvent(d, static_cast<XDevice*>(device_.device()), button,
                                               press ? True : False, nullptr, 0, CurrentTime);
  return trap.sync() == Success && ok;
}

}  // namespace testsupport
