#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/X11/Ewmh.h"

namespace platform::x11 {

class EventThread;

struct DesktopSnapshot {
  std::vector<ApplicationSnapshot> applications;
  pid_t frontmostPid = 0;     // the active window's process; 0 for none
  pid_t menuBarOwnerPid = 0;  // the menu-bar owner (menuBarOwnerChange); 0 for none
  // The order of the looks: each snapshot's is above every one taken before it by this follower,
  // whichever way it was asked for (a burst of changes, snapshot()).
  std::uint64_t look = 0;
  bool operator==(const DesktopSnapshot&) const = default;
};

// Follows the desktop on a thread of its own: the root window's active window and client lists,
// and each client window's state. After every burst of changes it computes a snapshot and hands
// it to `onChange` (on its thread). The menu-bar owner is the process of the last active window
// that can own a menu bar (not `ownPid`'s), also one that was active only for a moment between two
// snapshots (seen by its focus), and none while the desktop itself is in front
// (menuBarOwnerChange); before any window was active, or once the owner is gone, the topmost
// such window's. While the window manager names no active window, the window with the input
// focus stands for it when it is Tavrel's own or can own the menu bar. When the thread runs late
// and finds Tavrel's own window in front, the client windows' focus events since the last
// snapshot say which window was active before it.
class DesktopFollower final {
 public:
  static std::unique_ptr<DesktopFollower> start(pid_t ownPid,
                                                std::function<void(DesktopSnapshot)> onChange);
  ~DesktopFollower();

  // Computes a snapshot now, on the follower's thread, and waits for it.
  DesktopSnapshot snapshot();
  // The same, for the hot key before Tavrel's window comes up: what is in front is read from the
  // server now, and the focus events heard so far are spent. Until a look finds a window in front
  // other than this one and Tavrel's own, Tavrel's window keeps the owner: a focus event sent
  // before the key, or one of an application that no look finds in front after it, names none.
  DesktopSnapshot settle();

 private:
  struct State;
  DesktopFollower() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace platform::x11
