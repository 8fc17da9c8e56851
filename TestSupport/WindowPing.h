#pragma once
// The window manager's ping (_NET_WM_PING) of an application's window: GTK and Qt answer it from
// their main loop, so an application that answers within a second is free for its user's input,
// and one busy working through calls (or frozen) is not.

#include <sys/types.h>

#include <chrono>
#include <memory>

namespace platform::x11 {
class Connection;
}

namespace testsupport {

// The events to select on the root window to hear a ping's answer: GTK sends it to the root's
// substructure listeners, Qt to its structure listeners (and the window manager's redirect).
inline constexpr long kPingAnswerMask = (1L << 17) | (1L << 19);  // Structure-, SubstructureNotify

// Pings `window` once from `c`, whose root window must have kPingAnswerMask selected (the answer
// goes there), and says whether the answer came within `within`. Other events that `c` reads
// meanwhile are dropped: a connection of its own.
bool pingAnswered(platform::x11::Connection& c, unsigned long window,
                  std::chrono::milliseconds within);

class WindowPing final {
 public:
  // Waits up to `appear` for a client window of pid.
  WindowPing(pid_t pid, std::chrono::milliseconds appear);
  ~WindowPing();
  WindowPing(const WindowPing&) = delete;
  WindowPing& operator=(const WindowPing&) = delete;

  // Whether pid has a window to ping.
  bool found() const { return window_ != 0; }
  // Pings the window once; whether the answer came within `within`.
  bool answers(std::chrono::milliseconds within = std::chrono::seconds(1));

 private:
  std::unique_ptr<platform::x11::Connection> connection_;
  unsigned long window_ = 0;
  long serial_ = 0;
};

}  // namespace testsupport
