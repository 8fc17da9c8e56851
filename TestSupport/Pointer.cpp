/*
 * Sends pointer input through XTest and probes the X server for grabs and popups. Motion and
 * button events each run inside an ErrorTrap and are synced before the call returns, so clickAt
 * can chain them. The grab probes try to take a device and read the reply; waitUntilInputIsFree
 * repeats heldGrabs until it comes back empty or time runs out.
 */
#include "TestSupport/Pointer.h"

#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

using platform::x11::Connection;
using platform::x11::ErrorTrap;

bool fakeMotion(Connection& c, int rootX, int rootY) {
  ErrorTrap trap(c.display());
  const Status ok =
      XTestFakeMotionEvent(c.display(), DefaultScreen(c.display()), rootX, rootY, CurrentTime);
  // sync() stands first so that it runs even when ok is zero.
  return trap.sync() == Success && ok;
}

bool fakeButton(Connection& c, unsigned button, bool press) {
  ErrorTrap trap(c.display());
  const Status ok = XTestFakeButtonEvent(c.display(), button, press ? True : False, CurrentTime);
  return trap.sync() == Success && ok;
}

bool clickAt(Connection& c, int rootX, int rootY, unsigned button) {
  // Stops at the first failure: a failed move sends no press, a failed press no release.
  return fakeMotion(c, rootX, rootY) && fakeButton(c, button, true) && fakeButton(c, button, false);
}

std::string heldGrabs(Connection& c) {
  Display* d = c.display();
  const int pointer = XGrabPointer(d, c.root(), False, ButtonPressMask, GrabModeAsync,
                                   GrabModeAsync, 0L, 0L, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
  const int keyboard = XGrabKeyboard(d, c.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  // Xlib only buffers an ungrab; the sync sends it, so the probe's own grabs are gone on return.
  XSync(d, False);
  // GrabFrozen (another client froze the device) holds it as much as AlreadyGrabbed.
  const bool pointerHeld = pointer != GrabSuccess;
  const bool keyboardHeld = keyboard != GrabSuccess;
  if (pointerHeld && keyboardHeld) return "pointer and the keyboard";
  if (pointerHeld) return "pointer";
  if (keyboardHeld) return "keyboard";
  // A grab of the person's keyboard device alone (a press's hold) leaves the core keyboard free.
  if (personKeyboardHeld(c, personKeyboardId(c))) return "the person's keyboard device";
  return {};
}

bool personKeyboardHeld(Connection& c, int person) {
  // A negative id names no device and counts as not held.
  if (person < 0) return false;
  Display* d = c.display();
  XGrabServer(d);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XIEventMask mask{person, sizeof bits, bits};
  const Status device = XIGrabDevice(d, person, c.root(), CurrentTime, None, GrabModeAsync,
                                     GrabModeAsync, False, &mask);
  if (device == GrabSuccess) XIUngrabDevice(d, person, CurrentTime);
  XUngrabServer(d);
  // Pushes out the buffered ungrabs, without which other clients would stay shut out by the server
  // grab.
  XSync(d, False);
  return device != GrabSuccess;
}

std::string waitUntilInputIsFree(Connection& c, std::chrono::milliseconds timeout,
                                 const std::function<void()>& between) {
  std::string held;
  waitUntil(
      [&] {
        // Kept outside the lambda so that the last look's answer survives a timeout.
        held = heldGrabs(c);
        return held.empty();
      },
      timeout, between, std::chrono::milliseconds(50));
  return held;
}

// Looks at the root's direct children only; window managers leave override-redirect windows there
// instead of reparenting them. A failed query counts as zero.
std::size_t popupsShown(platform::x11::Connection& c) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c.display(), c.root(), &root, &parent, &children, &count)) return 0;
  std::size_t shown = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(c.display(), children[i], &a) && a.override_redirect &&
        a.map_state == IsViewable)
      ++shown;
  }
  if (children != nullptr) XFree(children);
  return shown;
}

}  // namespace testsupport
