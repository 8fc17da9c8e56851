/*
 * Grabs the core keyboard on a connection of its own and turns the events queued there into
 * keysyms.
 */
#include "TestSupport/KeyboardHolder.h"

#include <stdexcept>

#include "TestSupport/WaitUntil.h"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

KeyboardHolder::KeyboardHolder() : x_(platform::x11::Connection::open()) {
  if (!x_) throw std::runtime_error("no X display for another program's keyboard grab");
}

KeyboardHolder::~KeyboardHolder() {
  release();
}

bool KeyboardHolder::take(std::chrono::milliseconds timeout) {
  if (held_) return true;
  Display* d = x_->display();
  const auto grab = [&] {
    // A refused grab comes back as a status, not an X error, so it can be retried.
    held_ = XGrabKeyboard(d, x_->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess;
    return held_;
  };
  if (!grab() && timeout.count() > 0) waitUntil(grab, timeout, std::chrono::milliseconds(2));
  XSync(d, False);
  return held_;
}

void KeyboardHolder::release() {
  if (!held_) return;
  // Collects presses still queued while the grab stands.
  keysGiven();
  XUngrabKeyboard(x_->display(), CurrentTime);
  XSync(x_->display(), False);
  held_ = false;
}

std::vector<KeySym> KeyboardHolder::keysGiven() {
  Display* d = x_->display();
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    // Index 0 ignores modifiers: Shift with A is recorded as Shift_L, then lower-case a. Other
    // events are dropped.
    if (e.type == KeyPress) given_.push_back(XLookupKeysym(&e.xkey, 0));
  }
  return given_;
}

}  // namespace testsupport
