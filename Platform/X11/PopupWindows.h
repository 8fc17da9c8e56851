#pragma once

// The pop-up windows an application shows over every other (its menus, the input-only window
// that holds their grab, a picker): mapped override-redirect children of the root, which no window
// manager frames. A press through an application's menus tells the menus it opened by them, with
// no accessibility bus: those that mapped while it opened its path.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "Platform/X11/XTypes.h"

namespace platform::x11 {

class Connection;

// The pop-up windows of process `pid` mapped now; tooltips and notifications, which take no input,
// are not among them.
std::set<Window> mappedPopups(Connection& c, pid_t pid);

// How many of `windows` are mapped now; one destroyed meanwhile is not.
std::size_t mappedAmong(Connection& c, const std::set<Window>& windows);

// Whose opening a press's menus (`windows`) are, watched from its making on a connection of its
// own. GTK maps the same window at every opening of a menu, and an application that runs again
// after a stop can unmap and map the press's menus by itself as it works through what it was
// sent. Only the person's own input opens a menu of theirs: once every one of `windows` is down,
// a key or button (a wheel aside) pressed on one of the person's devices (XInput 2 raw events;
// XTest's devices, which the programs type through, aside) and then one of `windows` mapping is
// their opening. The server sends both kinds of event in the order it handled them. One thread at a
// time.
class PopupWatch final {
 public:
  explicit PopupWatch(const std::set<Window>& windows);
  ~PopupWatch();
  PopupWatch(const PopupWatch&) = delete;
  PopupWatch& operator=(const PopupWatch&) = delete;

  // True while the last of `windows` to map after all of them were down (having been up) mapped
  // after the person's key or button: what is up in them is the person's menu. Up to date with
  // everything the server handled before the call. False without XInput 2.1: in doubt, the menus
  // are the press's.
  bool reopenedByThePerson();

 private:
  void takeEvents();
  bool isPersonsDevice(int id);

  std::unique_ptr<Connection> c_;
  std::optional<int> rawInput_;  // XInput's opcode
  std::set<Window> windows_;
  std::set<Window> up_;
  bool seenUp_ = false;           // one of them was up since the start
  bool personSinceDown_ = false;  // a person's key or button since all of them went down
  bool personsOpening_ = false;
  std::map<int, bool> persons_;  // device id: not an XTest device
};

}  // namespace platform::x11
