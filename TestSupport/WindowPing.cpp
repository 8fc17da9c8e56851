#include "TestSupport/WindowPing.h"

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros (None, Bool, Status) break other headers: last.
#include <X11/Xlib.h>

namespace testsupport {

WindowPing::WindowPing(pid_t pid, std::chrono::milliseconds appear)
    : connection_(platform::x11::Connection::open()) {
  if (!connection_) return;
  waitUntil(
      [&] {
        for (Window w : platform::x11::clientList(*connection_))
          if (platform::x11::windowPid(*connection_, w) == pid) window_ = w;
        return window_ != 0;
      },
      appear);
  // The answer goes to the root window.
  XSelectInput(connection_->display(), DefaultRootWindow(connection_->display()),
               SubstructureNotifyMask);
}

WindowPing::~WindowPing() = default;

bool WindowPing::answers(std::chrono::milliseconds within) {
  if (!connection_ || window_ == 0) return false;
  Display* display = connection_->display();
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = ++serial_;  // told apart by the timestamp it carries back
  event.xclient.data.l[2] = static_cast<long>(window_);
  XSendEvent(display, window_, False, NoEventMask, &event);
  XFlush(display);
  return waitUntil(
      [&] {
        while (XPending(display)) {
          XEvent in;
          XNextEvent(display, &in);
          if (in.type == ClientMessage && in.xclient.message_type == protocols &&
              in.xclient.data.l[0] == static_cast<long>(ping) && in.xclient.data.l[1] == serial_)
            return true;
        }
        return false;
      },
      within, std::chrono::milliseconds(10));
}

}  // namespace testsupport
