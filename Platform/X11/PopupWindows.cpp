#include "Platform/X11/PopupWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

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

PopupWatch::PopupWatch(const std::set<Window>& windows) : windows_(windows) {
  if (windows_.empty() || !(c_ = Connection::open())) return;
  Display* d = c_->display();
  // Without raw events the person's input goes unseen: no opening counts as theirs.
  if (!(rawInput_ = rawInputOpcode(*c_))) return;
  ErrorTrap trap(d);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, c_->root(), &mask, 1);
  for (Window w : windows_) XSelectInput(d, w, StructureNotifyMask);
  // Read once they are watched: a change after the read comes as an event. One gone already
  // reads as down.
  for (Window w : windows_)
    if (isMappedPopup(d, w)) up_.insert(w);
  seenUp_ = !up_.empty();
  trap.sync();
}

PopupWatch::~PopupWatch() = default;

bool PopupWatch::isPersonsDevice(int id) {
  const auto known = persons_.find(id);
  if (known != persons_.end()) return known->second;
  // A device gone meanwhile (an error) has no mark to read: it counts as the person's.
  ErrorTrap trap(c_->display());
  const bool person = !isXTestDevice(*c_, id);
  trap.sync();
  persons_[id] = person;
  return person;
}

void PopupWatch::takeEvents() {
  if (!rawInput_) return;
  Display* d = c_->display();
  // Every event of what the server handled before now is in the queue.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    XGenericEventCookie& cookie = e.xcookie;
    if (cookie.type == GenericEvent && cookie.extension == *rawInput_) {
      if (!XGetEventData(d, &cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      const int source = raw->sourceid;
      // A wheel's steps (buttons 4 to 7) open no menu.
      const bool wheel = raw->evtype == XI_RawButtonPress && raw->detail >= 4 && raw->detail <= 7;
      XFreeEventData(d, &cookie);
      if (!wheel && seenUp_ && up_.empty() && isPersonsDevice(source)) personSinceDown_ = true;
    } else if (e.type == MapNotify && windows_.contains(e.xmap.window)) {
      if (up_.empty()) personsOpening_ = seenUp_ && personSinceDown_;
      up_.insert(e.xmap.window);
      seenUp_ = true;
    } else if (e.type == UnmapNotify || e.type == DestroyNotify) {
      const Window w = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
      if (up_.erase(w) > 0 && up_.empty()) personSinceDown_ = false;
    }
  }
}

bool PopupWatch::reopenedByThePerson() {
  takeEvents();
  return personsOpening_;
}

}  // namespace platform::x11
