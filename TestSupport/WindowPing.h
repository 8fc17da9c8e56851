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
