#include "Platform/X11/DesktopFollower.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "Platform/X11/EventThread.h"
#include "Platform/X11/FocusHistory.h"
#include "Platform/X11/MenuBarOwnerRule.h"

namespace platform::x11 {

struct DesktopFollower::State {
  pid_t ownPid = 0;
  std::function<void(DesktopSnapshot)> onChange;
  // None until the first snapshot; 0 while no application owns the menu bar.
  std::optional<pid_t> menuBarOwner;
  bool tavrelWindowWasActive = false;
  FocusHistory focusHistory;
  // The window in front at the last settle (None: none), until a look finds another one in front
  // than it and Tavrel's own. Meanwhile Tavrel's window in front keeps the owner, whatever focus
  // events come: an application answering the window manager late takes the focus for a moment
  // and is never named active again.
  std::optional<Window> settledOn;
  // The client windows whose property changes this connection hears, with their traits as last
  // read: a change of a property they come from drops them, and the next look reads them again.
  std::set<Window> watched;
  std::map<Window, WindowTraits> traits;
  // Each application as last described, with the traits of the windows it was described from:
  // it stays while they and its process's start time do, until the desktop entries are read
  // again (identifying an application reads files of its own).
  struct Described {
    std::vector<WindowTraits> windows;
    ApplicationSnapshot application;
  };
  std::map<pid_t, Described> described;
  bool dirty = true;
  std::vector<DesktopEntry> entries;
  bool entriesLoaded = false;
  std::set<pid_t> knownPids;
  std::uint64_t looks = 0;

  const std::vector<DesktopEntry>& desktopEntries(bool reload) {
    if (!entriesLoaded || reload) {
      entries = allDesktopEntries();
      entriesLoaded = true;
    }
    return entries;
  }

  void handle(Connection& c, const XEvent& e) {
    if (e.type == FocusIn) return recordFocus(e.xfocus);
    if (e.type == DestroyNotify) {
      traits.erase(e.xdestroywindow.window);
      watched.erase(e.xdestroywindow.window);
      return;
    }
    if (e.type != PropertyNotify) return;
    const Atom atom = e.xproperty.atom;
    if (e.xproperty.window == c.root()) {
      if (atom == c.atom("_NET_ACTIVE_WINDOW") || atom == c.atom("_NET_CLIENT_LIST") ||
          atom == c.atom("_NET_CLIENT_LIST_STACKING"))
        dirty = true;
      return;
    }
    if (isWindowTraitsProperty(c, atom)) traits.erase(e.xproperty.window);
    if (atom == c.atom("_NET_WM_STATE")) dirty = true;
  }

  // Starts hearing the property changes, the focus and the end of the windows new in the client
  // list, and takes the events received before the list was read (reading it waited for the
  // server, which sent them first): what the cache holds after that is what a read would answer.
  // A window stays watched until it is destroyed, also while it is out of the list (Tavrel's own
  // panel, say, while it is hidden).
  void watch(Connection& c, const std::vector<Window>& clients) {
    std::set<Window> added;
    for (Window w : clients) {
      if (watched.count(w)) continue;
      ErrorTrap trap(c.display());
      XSelectInput(c.display(), w, PropertyChangeMask | FocusChangeMask | StructureNotifyMask);
      if (trap.sync() == Success) {
        watched.insert(w);
        added.insert(w);
      }
    }
    // A new window that has the focus took it before it was watched (the window manager focuses a
    // window as it maps it): its FocusIn was never heard, and an older one would pass for the
    // newest focus. It is queued after the events received before the focus was read.
    std::optional<XEvent> unheardFocus;
    if (!added.empty()) {
      Window focus = None;
      int revertTo = 0;
      XGetInputFocus(c.display(), &focus, &revertTo);
      if (added.count(focus)) unheardFocus = focusInOn(c, focus);
    }
    // Only those already queued (looking for more would read the connection again and again),
    // and only changes of windows: the focus events stay where they are, in order.
    std::vector<XEvent> others;
    for (int queued = XEventsQueued(c.display(), QueuedAlready); queued > 0; --queued) {
      XEvent e;
      XNextEvent(c.display(), &e);
      if (e.type == PropertyNotify || e.type == DestroyNotify)
        handle(c, e);
      else
        others.push_back(e);
    }
    // Put back to the head of the queue, so the last put back comes first; events read meanwhile
    // (an atom looked up above) came after the focus was read, and stay behind.
    if (unheardFocus) XPutBackEvent(c.display(), &*unheardFocus);
    for (auto it = others.rbegin(); it != others.rend(); ++it) XPutBackEvent(c.display(), &*it);
  }

  // A FocusIn as the server sends it when the window manager gives `w` the focus.
  static XEvent focusInOn(Connection& c, Window w) {
    XEvent e{};
    e.xfocus.type = FocusIn;
    e.xfocus.display = c.display();
    e.xfocus.window = w;
    e.xfocus.mode = NotifyNormal;
    e.xfocus.detail = NotifyNonlinear;
    return e;
  }

  // A window's traits: those of a watched window from the cache when they have not changed.
  std::optional<WindowTraits> traitsOf(Connection& c, Window w) {
    if (auto it = traits.find(w); it != traits.end()) return it->second;
    auto t = readWindowTraits(c, w);
    if (t && watched.count(w)) traits.emplace(w, *t);
    return t;
  }

  // The start time tells a process that kept its pid from a new one with a reused pid (Tavrel's
  // own process keeps its own).
  ApplicationSnapshot describe(pid_t pid, const std::vector<WindowTraits>& windows) {
    auto it = described.find(pid);
    const auto start = pid == ownPid && it != described.end()
                           ? std::optional(it->second.application.startTime)
                           : processStartTime(pid);
    if (it != described.end() && start && it->second.application.startTime == *start &&
        it->second.windows == windows)
      return it->second.application;
    auto application = describeApplication(pid, windows, desktopEntries(false),
                                           start ? readProcess(pid) : std::nullopt);
    if (application.startTime != 0)
      described.insert_or_assign(pid, Described{windows, application});
    else
      described.erase(pid);
    return application;
  }

  void recordFocus(const XFocusChangeEvent& e) {
    static_assert(int(FocusHistory::Mode::whileGrabbed) == NotifyWhileGrabbed &&
                  int(FocusHistory::Detail::none) == NotifyDetailNone);
    focusHistory.focusIn(e.window, FocusHistory::Mode(e.mode), FocusHistory::Detail(e.detail));
  }

  // The windows focused since the last look, the newest first. Reading the active window waited
  // for the server, which queued the focus events sent before it; those are taken first.
  std::vector<WindowTraits> focusedSinceLastLook(Connection& c) {
    XEvent e;
    auto isFocusIn = [](Display*, XEvent* ev, XPointer) -> int { return ev->type == FocusIn; };
    while (XCheckIfEvent(c.display(), &e, isFocusIn, nullptr)) recordFocus(e.xfocus);
    std::vector<WindowTraits> focused;
    for (Window w : focusHistory.newestFirst()) {
      if (auto t = traitsOf(c, w)) focused.push_back(std::move(*t));
    }
    return focused;
  }

  // The window holding the input focus.
  std::optional<WindowTraits> focusedWindow(Connection& c) {
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(c.display(), &focus, &revertTo);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return traitsOf(c, focus);
  }

  // `settling`: the hot key's look (see settle()).
  DesktopSnapshot compute(Connection& c, bool settling) {
    // Cleared before reading: a change that the reads below may have missed and that watch()
    // takes from the queue calls for another look.
    dirty = false;
    DesktopSnapshot snap;
    snap.look = ++looks;
    const std::vector<Window> clients = clientList(c);
    watch(c, clients);
    std::vector<WindowTraits> listed;
    for (Window w : clients) {
      if (auto t = traitsOf(c, w)) listed.push_back(std::move(*t));
    }
    const auto describeOne = [this](pid_t pid, const std::vector<WindowTraits>& windows) {
      return describe(pid, windows);
    };
    snap.applications = applicationsOf(listed, describeOne);
    std::set<pid_t> pids;
    for (auto& a : snap.applications) pids.insert(a.pid);
    // Tavrel's own stays described while its panel is hidden.
    std::erase_if(described, [&](const auto& entry) {
      return entry.first != ownPid && !pids.count(entry.first);
    });
    // A new process may belong to an application installed after the entries were read. Tavrel's
    // own, whose panel comes and goes, never does.
    std::set<pid_t> others = pids;
    others.erase(ownPid);
    if (!std::includes(knownPids.begin(), knownPids.end(), others.begin(), others.end())) {
      desktopEntries(true);
      described.clear();
      snap.applications = applicationsOf(listed, describeOne);
    }
    knownPids = std::move(others);

    std::optional<WindowTraits> active;
    if (auto w = activeWindow(c)) active = traitsOf(c, *w);
    // The input focus is read only while the window manager names no active window.
    const auto front = frontWindow(active, active ? std::nullopt : focusedWindow(c), ownPid);
    snap.frontmostPid = front ? front->pid : 0;
    const bool tavrelInFront = front && isTavrelWindow(*front, ownPid);
    // The focus events are read with Tavrel's own window in front, where they decide, and by a
    // settle, which spends every one sent before it (the reads above waited for the server).
    const bool readFocus = tavrelInFront || settling;
    auto focused = readFocus ? focusedSinceLastLook(c) : std::vector<WindowTraits>{};
    const Window frontWindowId = front ? front->window : None;
    if (settling)
      settledOn = frontWindowId;
    else if (!tavrelInFront && settledOn != frontWindowId)
      settledOn.reset();
    if (settledOn) focused.clear();
    const auto decisive = decisiveWindow(front, focused, ownPid);
    focusHistory.looked(front ? std::optional<unsigned long>(front->window) : std::nullopt,
                        readFocus);
    menuBarOwner =
        menuBarOwnerAfterLook(menuBarOwner, decisive, tavrelWindowWasActive, pids, listed, ownPid);
    if (!menuBarOwner) menuBarOwner = menuBarOwningPid(c, ownPid).value_or(0);
    tavrelWindowWasActive = tavrelInFront;
    snap.menuBarOwnerPid = *menuBarOwner;
    return snap;
  }
};

std::unique_ptr<DesktopFollower> DesktopFollower::start(
    pid_t ownPid, std::function<void(DesktopSnapshot)> onChange) {
  auto state = std::make_shared<State>();
  state->ownPid = ownPid;
  state->onChange = std::move(onChange);
  auto thread = EventThread::start(
      "desktop-follow", [state](Connection& c, const XEvent& e) { state->handle(c, e); },
      [state](Connection& c) {
        ErrorTrap trap(c.display());
        XSelectInput(c.display(), c.root(), PropertyChangeMask);
        // The first snapshot is taken by whoever started the follower.
        state->dirty = false;
      },
      [state](Connection& c) {
        if (!state->dirty) return;
        auto snap = state->compute(c, false);
        if (state->onChange) state->onChange(std::move(snap));
      });
  if (!thread) return nullptr;
  std::unique_ptr<DesktopFollower> f(new DesktopFollower());
  f->state_ = std::move(state);
  f->thread_ = std::move(thread);
  return f;
}

DesktopFollower::~DesktopFollower() = default;

DesktopSnapshot DesktopFollower::snapshot() {
  return thread_->call([state = state_](Connection& c) { return state->compute(c, false); });
}

DesktopSnapshot DesktopFollower::settle() {
  return thread_->call([state = state_](Connection& c) { return state->compute(c, true); });
}

}  // namespace platform::x11
