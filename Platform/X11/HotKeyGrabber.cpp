#include "Platform/X11/HotKeyGrabber.h"

#include <X11/Xlib.h>

#include <map>
#include <set>

#include "Platform/X11/EventThread.h"

namespace platform::x11 {

struct HotKeyGrabber::State {
  Listener listener;
  ModifierMasks masks;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, KeyGrab> grabs;
  std::set<std::uint64_t> held;

  unsigned relevant(unsigned state) const {
    return state & (ShiftMask | ControlMask | masks.alt | masks.super);
  }

  void onEvent(Connection& c, const XEvent& e) {
    if (e.type == KeyPress) {
      for (auto& [id, g] : grabs) {
        if (g.keycode != e.xkey.keycode || g.modifiers != relevant(e.xkey.state)) continue;
        if (!held.insert(id).second) return;  // auto-repeat of a held key
        listener(id, Phase::pressed);
        return;
      }
    } else if (e.type == KeyRelease) {
      // Without detectable auto-repeat every repeat is a release and a press at the same time.
      if (XEventsQueued(c.display(), QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(c.display(), &next);
        if (next.type == KeyPress && next.xkey.keycode == e.xkey.keycode &&
            next.xkey.time == e.xkey.time)
          return;
      }
      for (auto it = held.begin(); it != held.end(); ++it) {
        auto g = grabs.find(*it);
        if (g == grabs.end() || g->second.keycode != e.xkey.keycode) continue;
        std::uint64_t id = *it;
        held.erase(it);
        listener(id, Phase::released);
        return;
      }
    }
  }
};

std::unique_ptr<HotKeyGrabber> HotKeyGrabber::start(Listener listener) {
  auto state = std::make_shared<State>();
  state->listener = std::move(listener);
  auto thread =
      EventThread::start([state](Connection& c, const XEvent& e) { state->onEvent(c, e); },
                         [state](Connection& c) {
                           state->masks = readModifierMasks(c);
                           enableDetectableAutoRepeat(c);
                         });
  if (!thread) return nullptr;
  std::unique_ptr<HotKeyGrabber> g(new HotKeyGrabber());
  g->state_ = std::move(state);
  g->thread_ = std::move(thread);
  return g;
}

HotKeyGrabber::~HotKeyGrabber() {
  if (!thread_) return;
  thread_->call([state = state_](Connection& c) {
    for (auto& [id, g] : state->grabs) ungrabKey(c, g, state->masks);
    state->grabs.clear();
    return 0;
  });
}

HotKeyGrabber::Registration HotKeyGrabber::grab(KeySym keysym, unsigned carbonModifiers) {
  return thread_->call([state = state_, keysym, carbonModifiers](Connection& c) {
    Registration r;
    const unsigned modifiers = xMaskForCarbon(carbonModifiers, state->masks);
    KeyCode code = XKeysymToKeycode(c.display(), keysym);
    for (auto& [id, g] : state->grabs) {
      if (g.keycode == code && g.modifiers == modifiers) {
        // X lets one client grab the same combination twice; the first owner keeps it.
        r.error = GrabError::alreadyGrabbed;
        return r;
      }
    }
    auto result = grabKey(c, keysym, modifiers, state->masks);
    if (result.error != GrabError::none) {
      r.error = result.error;
      return r;
    }
    r.id = state->nextId++;
    state->grabs[r.id] = result.grab;
    return r;
  });
}

void HotKeyGrabber::ungrab(std::uint64_t id) {
  thread_->call([state = state_, id](Connection& c) {
    auto it = state->grabs.find(id);
    if (it == state->grabs.end()) return 0;
    ungrabKey(c, it->second, state->masks);
    state->held.erase(id);
    state->grabs.erase(it);
    return 0;
  });
}

}  // namespace platform::x11
