#pragma once
// Windows of the private desktop session as the X11 desktop tests need them: the client windows
// of an application, activating one as a pager would, and plain top-level windows of the test's
// own. Test code only, header only.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/Front.h"
#include "TestSupport/WaitUntil.h"

namespace platform::x11::testwindows {

using namespace std::chrono_literals;

// Bounds a wait that fails only when something is wrong, so it can be generous.
inline constexpr auto kDeadline = 30s;

inline std::optional<Window> clientWindowOf(Connection& c, pid_t pid) {
  for (Window w : clientList(c))
    if (windowPid(c, w) == pid) return w;
  return std::nullopt;
}

inline Window waitForClientWindow(Connection& c, pid_t pid) {
  std::optional<Window> w;
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return (w = clientWindowOf(c, pid)).has_value(); }, kDeadline))
      << "no client window of pid " << pid;
  return w.value_or(None);
}

// Activates `w` as a pager would and waits until the window manager says it is active
// (testsupport::bringToFront).
inline testing::AssertionResult activate(Connection& c, Window w) {
  return testsupport::bringToFront(c, w, {.timeout = kDeadline});
}

// A plain top-level window made by the test: the desktop window, a window the window manager
// lists, or one it does not manage (override-redirect), as a window it has not taken up yet. By
// default it is this process's, as Tavrel's are; a listed one naming another process stands for a
// window of that application which takes the focus plainly, without the take-focus message,
// whose late answer could take the focus back.
enum class WindowKind { desktop, listed, unmanaged };
class TestWindow final {
 public:
  TestWindow(Connection& c, WindowKind kind, pid_t pid = getpid()) : c_(c) {
    Display* d = c.display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = kind == WindowKind::unmanaged;
    window_ = XCreateWindow(d, c.root(), 40, 40, 200, 100, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    long pidValue = pid;
    XChangeProperty(d, window_, c.atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pidValue), 1);
    if (kind == WindowKind::desktop) {
      long type = c.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
      XChangeProperty(d, window_, c.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&type), 1);
    }
    XMapWindow(d, window_);
    XFlush(d);
  }
  ~TestWindow() {
    XDestroyWindow(c_.display(), window_);
    XSync(c_.display(), False);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  Window id() const { return window_; }
  bool waitUntilListed() {
    return testsupport::waitUntil(
        [&] {
          auto list = clientList(c_);
          return std::find(list.begin(), list.end(), window_) != list.end();
        },
        kDeadline);
  }

 private:
  Connection& c_;
  Window window_ = None;
};

}  // namespace platform::x11::testwindows
