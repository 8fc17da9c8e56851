#include "TestSupport/WindowPing.h"

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros (None, Bool, Status) break other headers: last.
#include <X11/Xlib.h>

static_assert(testsupport::kPingAnswerMask == (StructureNotifyMask | SubstructureNotifyMask));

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
  XSelectInput(connection_->display(), DefaultRootWindow(connection_->display()), kPingAnswerMask);
}

WindowPing::~WindowPing() = default;

bool WindowPing::answers(std::chrono::milliseconds within) {
  return connection_ && window_ != 0 && pingAnswered(*connection_, window_, within);
}

bool pingAnswered(platform::x11::Connection& c, unsigned long window,
                  std::chrono::milliseconds within) {
  Display* display = c.display();
  const Atom protocols = c.atom("WM_PROTOCOLS");
  const Atom ping = c.atom("_NET_WM_PING");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  // A timestamp of the server's, as the window manager's own pings carry: an application takes a
  // timestamp it is given for the newest it has seen. The answer is told apart by it.
  const long sent = static_cast<long>(platform::x11::serverTime(c));
  event.xclient.data.l[1] = sent;
  event.xclient.data.l[2] = static_cast<long>(window);
  platform::x11::ErrorTrap trap(display);
  XSendEvent(display, window, False, NoEventMask, &event);
  if (trap.sync() != Success) return false;  // the window has gone
  return waitUntil(
      [&] {
        while (XPending(display)) {
          XEvent in;
          XNextEvent(display, &in);
          if (in.type == ClientMessage && in.xclient.message_type == protocols &&
              in.xclient.data.l[0] == static_cast<long>(ping) && in.xclient.data.l[1] == sent &&
              in.xclient.data.l[2] == static_cast<long>(window))
            return true;
        }
        return false;
      },
      within, std::chrono::milliseconds(10));
}

}  // namespace testsupport
