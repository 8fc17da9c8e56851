#pragma once

// The pop-up windows an application shows over every other (its menus, the input-only window
// that holds their grab, a picker): mapped override-redirect children of the root, which no window
// manager frames. A press through an application's menus tells the menus it opened by them, with
// no accessibility bus: those that mapped while it opened its path.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <set>

#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class Connection;

// The pop-up windows of process `pid` mapped now; tooltips and notifications, which take no input,
// are not among them.
std::set<Window> mappedPopups(Connection& c, pid_t pid);

// How many of `windows` are mapped now; one destroyed meanwhile is not.
std::size_t mappedAmong(Connection& c, const std::set<Window>& windows);

// Whether a press's menus are still the ones it opened. GTK maps the same window at every opening
// of a menu: once every one of `windows` mapped at the watch's start has unmapped, the menus that
// were up then are closed, and one of `windows` mapped after that belongs to another opening (the
// person's). Watched over a connection of its own, from its making; one thread at a time.
class PopupWatch final {
 public:
  explicit PopupWatch(const std::set<Window>& windows);
  ~PopupWatch();
  PopupWatch(const PopupWatch&) = delete;
  PopupWatch& operator=(const PopupWatch&) = delete;

  // True once all of `windows` that were mapped at the start have unmapped since (false when none
  // was mapped then: nothing tells that a menu closed).
  bool closedSince();
  // True once one of `windows` mapped again after closedSince().
  bool reopened();

 private:
  void takeEvents();

  std::unique_ptr<Connection> c_;
  std::set<Window> windows_;
  std::set<Window> up_;  // those mapped at the start that have not unmapped since
  bool closed_ = false;
  bool reopened_ = false;
};

}  // namespace platform::x11
