#include "TestSupport/Pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

using platform::x11::Connection;
using platform::x11::ErrorTrap;

bool fakeMotion(Connection& c, int rootX, int rootY) {
  ErrorTrap trap(c.display());
  const Status ok =
      XTestFakeMotionEvent(c.display(), DefaultScreen(c.display()), rootX, rootY, CurrentTime);
  return trap.sync() == Success && ok;
}

bool fakeButton(Connection& c, unsigned button, bool press) {
  ErrorTrap trap(c.display());
  const Status ok = XTestFakeButtonEvent(c.display(), button, press ? True : False, CurrentTime);
  return trap.sync() == Success && ok;
}

bool clickAt(Connection& c, int rootX, int rootY, unsigned button) {
  return fakeMotion(c, rootX, rootY) && fakeButton(c, button, true) && fakeButton(c, button, false);
}

}  // namespace testsupport
