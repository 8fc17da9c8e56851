#include "Platform/X11/PopupWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"

namespace platform::x11 {

namespace {

bool isMappedPopup(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) != 0 && a.override_redirect && a.map_state == IsViewable;
}

// What shows without taking input: a tooltip stays up while the pointer rests on a widget.
bool takesNoInput(Connection& c, Window w) {
  const auto types = cardinalListProperty(c, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (!types) return false;
  return std::ranges::any_of(*types, [&](unsigned long type) {
    return type == c.atom("_NET_WM_WINDOW_TYPE_TOOLTIP") ||
           type == c.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
  });
}

}  // namespace

std::set<Window> mappedPopups(Connection& c, pid_t pid) {
  Display* d = c.display();
  ErrorTrap trap(d);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::set<Window> popups;
  if (!XQueryTree(d, c.root(), &root, &parent, &children, &count)) return popups;
  for (unsigned i = 0; i < count; ++i) {
    const Window w = children[i];
    // A window gone between two requests reads as none of these.
    if (isMappedPopup(d, w) && windowPid(c, w) == pid && !takesNoInput(c, w)) popups.insert(w);
  }
  if (children != nullptr) XFree(children);
  trap.sync();
  return popups;
}

std::size_t mappedAmong(Connection& c, const std::set<Window>& windows) {
  Display* d = c.display();
  ErrorTrap trap(d);
  const auto mapped = static_cast<std::size_t>(
      std::ranges::count_if(windows, [&](Window w) { return isMappedPopup(d, w); }));
  trap.sync();
  return mapped;
}

}  // namespace platform::x11
