#include "Platform/X11/DesktopFollower.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "Platform/X11/EventThread.h"

namespace platform::x11 {

struct DesktopFollower::State {
  pid_t ownPid = 0;
  std::function<void(DesktopSnapshot)> onChange;
  // None until the first snapshot; 0 while no application owns the menu bar.
  std::optional<pid_t> menuBarOwner;
  bool tavrelWindowWasActive = false;
  std::set<Window> watched;
  bool dirty = true;
  std::vector<DesktopEntry> entries;
  bool entriesLoaded = false;
  std::set<pid_t> knownPids;
  // Client windows that took the focus since the last snapshot, in order. An application can be
  // active only between two snapshots (brought to the front, then a window of our own takes the
  // focus at once): the active window alone would never show it.
  std::vector<Window> focusedSince;

  const std::vector<DesktopEntry>& desktopEntries(bool reload) {
    if (!entriesLoaded || reload) {
      entries = allDesktopEntries();
      entriesLoaded = true;
    }
    return entries;
  }

  // The process of the last window that took the focus since the last snapshot and can own the
  // menu bar.
  std::optional<pid_t> lastFocusedOwner(Connection& c) const {
    for (auto w = focusedSince.rbegin(); w != focusedSince.rend(); ++w) {
      if (auto t = readWindowTraits(c, *w); t && canOwnMenuBar(*t, ownPid)) return t->pid;
    }
    return std::nullopt;
  }

  DesktopSnapshot compute(Connection& c) {
    DesktopSnapshot snap;
    snap.applications = runningApplications(c, desktopEntries(false));
    std::set<pid_t> pids;
    for (auto& a : snap.applications) pids.insert(a.pid);
    // A new process may belong to an application installed after the entries were read.
    if (!std::includes(knownPids.begin(), knownPids.end(), pids.begin(), pids.end()))
      snap.applications = runningApplications(c, desktopEntries(true));
    knownPids = pids;

    for (Window w : clientList(c)) {
      if (watched.insert(w).second) {
        ErrorTrap trap(c.display());
        XSelectInput(c.display(), w, PropertyChangeMask | FocusChangeMask);
      }
    }
    std::optional<WindowTraits> active;
    if (auto w = activeWindow(c)) active = readWindowTraits(c, *w);
    snap.frontmostPid = active ? active->pid : 0;
    switch (menuBarOwnerChange(active, tavrelWindowWasActive, ownPid)) {
      case MenuBarOwnerChange::take:
        menuBarOwner = active->pid;
        break;
      case MenuBarOwnerChange::clear:
        menuBarOwner = 0;
        break;
      case MenuBarOwnerChange::keep:
        if (auto focused = lastFocusedOwner(c)) {
          menuBarOwner = *focused;
        } else if (!menuBarOwner || (*menuBarOwner != 0 && !pids.count(*menuBarOwner))) {
          // Not known yet, or its application has gone: the topmost window that can own it.
          menuBarOwner = menuBarOwningPid(c, ownPid).value_or(0);
        }
        break;
    }
    focusedSince.clear();
    tavrelWindowWasActive = active && isTavrelWindow(*active, ownPid);
    snap.menuBarOwnerPid = *menuBarOwner;
    dirty = false;
    return snap;
  }
};

std::unique_ptr<DesktopFollower> DesktopFollower::start(
    pid_t ownPid, std::function<void(DesktopSnapshot)> onChange) {
  auto state = std::make_shared<State>();
  state->ownPid = ownPid;
  state->onChange = std::move(onChange);
  auto thread = EventThread::start(
      [state](Connection& c, const XEvent& e) {
        // Focus that a keyboard grab moves (the hot key's, say) stays where it was.
        if (e.type == FocusIn && e.xfocus.mode == NotifyNormal &&
            e.xfocus.detail != NotifyPointer && state->watched.count(e.xfocus.window)) {
          state->focusedSince.push_back(e.xfocus.window);
          state->dirty = true;
          return;
        }
        if (e.type != PropertyNotify) return;
        const Atom atom = e.xproperty.atom;
        if (e.xproperty.window == c.root()) {
          if (atom == c.atom("_NET_ACTIVE_WINDOW") || atom == c.atom("_NET_CLIENT_LIST") ||
              atom == c.atom("_NET_CLIENT_LIST_STACKING"))
            state->dirty = true;
        } else if (atom == c.atom("_NET_WM_STATE")) {
          state->dirty = true;
        }
      },
      [state](Connection& c) {
        ErrorTrap trap(c.display());
        XSelectInput(c.display(), c.root(), PropertyChangeMask);
        // The first snapshot is taken by whoever started the follower.
        state->dirty = false;
      },
      [state](Connection& c) {
        if (!state->dirty) return;
        auto snap = state->compute(c);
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
  return thread_->call([state = state_](Connection& c) { return state->compute(c); });
}

}  // namespace platform::x11
