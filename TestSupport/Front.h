#pragma once
// Bringing a window of the test's desktop session to the front, as a person clicking on it (or a
// pager) does: the one way every desktop test does it.
//
// A window the window manager has just mapped is handed the focus with a take-focus message that
// its application answers from its event loop, with a focus request of its own. On a busy machine
// that answer can come after another window was brought to the front, and takes the front back.
// So an application is settled first: its windows are mapped and it has answered a ping sent after
// the window manager took them up, which it answers only once it has worked through the messages
// before it, the take-focus message among them. And the window manager can give the focus back to
// a window after a request (the parent of a dialog that has just closed): the front is asked for
// again while another window has it, as a person would click once more.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>

namespace platform::x11 {
class Connection;
}

namespace testsupport {

struct FrontOptions {
  // Bounds a failure only.
  std::chrono::milliseconds timeout{30000};
  // Runs between two looks (the event loop of a test whose own window is brought to the front).
  std::function<void()> between;
  // Between two looks; 0 to see the window in front the moment the window manager names it so.
  std::chrono::milliseconds poll{10};
};

// Waits until pid's application has a window the window manager lists, mapped, and has settled.
testing::AssertionResult settleApplication(pid_t pid, std::chrono::milliseconds timeout);

// Settles every window the window manager lists (those of the test's own process, of a stopped
// process and of applications that do not take part in the ping are taken as they are; a window
// settles once per test program), then asks for `window` to be active until the window manager
// names it active. The failure says which window is in front instead.
testing::AssertionResult bringToFront(platform::x11::Connection& c, unsigned long window,
                                      const FrontOptions& options = {});
// The same for a window of pid (the last it maps, once it lists one).
testing::AssertionResult bringToFront(pid_t pid, const FrontOptions& options = {});

}  // namespace testsupport
