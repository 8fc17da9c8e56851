#include "Platform/X11/HotKeyGrabber.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/EventThread.h"

namespace platform::x11 {

namespace {

const Logger& logger() {
  static const Logger l(logs::hotKeys);
  return l;
}

// The grabber whose held keys deliverHeldKeys hands over: the process has one.
std::mutex liveMutex;
HotKeyGrabber* live = nullptr;

}  // namespace

struct HotKeyGrabber::State {
  Listener listener;
  ModifierMasks masks;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, KeyGrab> grabs;
  std::set<std::uint64_t> held;
  EventThread* thread = nullptr;
  // Keys typed since a hot-key press, while this connection holds the keyboard.
  bool holding = false;
  std::vector<XEvent> typed;
  std::chrono::steady_clock::time_point holdDeadline;
  // After the held keys went out while the hot key was still down: the keyboard stays ours until
  // its release, which would otherwise go to the window (the press after it would then pass for
  // auto-repeat and be lost); what is typed meanwhile goes straight on to this window.
  bool passing = false;
  Window passTo = 0;

  // The press froze the keyboard (the key grabs are synchronous): what is typed after it waits in
  // the server until the whole keyboard is ours, then comes here. The keyboard is thawed in every
  // case, or nobody could type again.
  void hold(Connection& c, Time time) {
    if (holding) {
      holdDeadline = std::chrono::steady_clock::now() + kHoldLimit;
      thread->wakeAt(holdDeadline);
      return;
    }
    const int status =
        XGrabKeyboard(c.display(), c.root(), False, GrabModeAsync, GrabModeAsync, time);
    XAllowEvents(c.display(), AsyncKeyboard, CurrentTime);
    XFlush(c.display());
    if (status != GrabSuccess) {
      logger().debug("hot key: the keyboard could not be held (grab status " +
                     std::to_string(status) + ")");
      return;
    }
    holding = true;
    typed.clear();
    holdDeadline = std::chrono::steady_clock::now() + kHoldLimit;
    thread->wakeAt(holdDeadline);
  }

  void letGo(Connection& c) {
    passing = false;
    passTo = 0;
    thread->wakeAt(std::nullopt);
    XUngrabKeyboard(c.display(), CurrentTime);
    XFlush(c.display());
  }

  static void send(Display* d, Window destination, XEvent e) {
    if (destination == 0 || destination == PointerRoot) return;
    e.xkey.window = destination;
    e.xkey.subwindow = 0;
    XSendEvent(d, destination, True, e.type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
  }

  // A key typed while the hot key is still down, to the window that took the held keys (which
  // may be gone by now).
  void passOn(Connection& c, const XEvent& e) {
    ErrorTrap trap(c.display());
    send(c.display(), passTo, e);
    trap.sync();
  }

  // Sends the held keys to `window` (0: wherever the focus is now) and lets the keyboard go, or,
  // while the hot key is still down, keeps passing keys on until its release. The keys are sent
  // before the ungrab on this one connection, so the server delivers them before anything typed
  // later.
  void deliver(Connection& c, Window window) {
    if (!holding) return;
    Display* d = c.display();
    // Keys the server sent here before now may not have been read yet (a call runs before the
    // events that came with it): they are the panel's too, and in order.
    XSync(d, False);
    handleQueued(c);
    holding = false;
    Window destination = window;
    if (destination == 0) {
      int revert = 0;
      XGetInputFocus(d, &destination, &revert);
    }
    ErrorTrap trap(d);
    for (const XEvent& e : typed) send(d, destination, e);
    typed.clear();
    if (held.empty()) {
      letGo(c);
      // What was typed until the server let the keyboard go came here all the same.
      XSync(d, False);
      passing = true;
      passTo = destination;
      handleQueued(c);
      passing = false;
      passTo = 0;
    } else {
      passing = true;
      passTo = destination;
      holdDeadline = std::chrono::steady_clock::now() + kHoldLimit;
      thread->wakeAt(holdDeadline);
    }
    trap.sync();
  }

  void handleQueued(Connection& c) {
    while (XPending(c.display()) > 0) {
      XEvent e;
      XNextEvent(c.display(), &e);
      onEvent(c, e);
    }
  }

  void onIdle(Connection& c) {
    auto due = [this] { return std::chrono::steady_clock::now() >= holdDeadline; };
    if (holding && due()) deliver(c, 0);
    // A release that never came (the keyboard taken from us): the hot key counts as let go.
    if (!holding && passing && due()) {
      logger().debug("hot key: no release came; the keyboard is let go");
      held.clear();
      letGo(c);
    }
    if (holding || passing) thread->wakeAt(holdDeadline);
  }

  unsigned relevant(unsigned state) const {
    return state & (ShiftMask | ControlMask | masks.alt | masks.super);
  }

  void onEvent(Connection& c, const XEvent& e) {
    if (e.type == KeyPress) {
      for (auto& [id, g] : grabs) {
        if (g.keycode != e.xkey.keycode || g.modifiers != relevant(e.xkey.state)) continue;
        if (!held.insert(id).second) {  // auto-repeat of a held key
          logger().debug("hot key: press of grab " + std::to_string(id) + " taken for auto-repeat");
          if (!holding) XAllowEvents(c.display(), AsyncKeyboard, CurrentTime);
          return;
        }
        logger().debug("hot key: press of grab " + std::to_string(id));
        hold(c, e.xkey.time);
        listener(id, Phase::pressed);
        return;
      }
      if (holding)
        typed.push_back(e);
      else if (passing)
        passOn(c, e);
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
        logger().debug("hot key: release of grab " + std::to_string(id));
        if (passing && held.empty()) letGo(c);
        listener(id, Phase::released);
        return;
      }
      if (holding)
        typed.push_back(e);
      else if (passing)
        passOn(c, e);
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
                         },
                         [state](Connection& c) { state->onIdle(c); });
  if (!thread) return nullptr;
  // Set before any key is grabbed, so before the thread can see a press.
  state->thread = thread.get();
  std::unique_ptr<HotKeyGrabber> g(new HotKeyGrabber());
  g->state_ = std::move(state);
  g->thread_ = std::move(thread);
  std::lock_guard lock(liveMutex);
  live = g.get();
  return g;
}

void HotKeyGrabber::deliverHeldKeys(Window window) {
  std::lock_guard lock(liveMutex);
  if (live == nullptr) return;
  live->thread_->call([state = live->state_, window](Connection& c) {
    state->deliver(c, window);
    return 0;
  });
}

HotKeyGrabber::~HotKeyGrabber() {
  {
    std::lock_guard lock(liveMutex);
    if (live == this) live = nullptr;
  }
  if (!thread_) return;
  thread_->call([state = state_](Connection& c) {
    state->deliver(c, 0);
    if (state->passing) state->letGo(c);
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
    auto result = grabKey(c, keysym, modifiers, state->masks, /*freezeKeyboard=*/true);
    if (result.error != GrabError::none) {
      r.error = result.error;
      return r;
    }
    r.id = state->nextId++;
    state->grabs[r.id] = result.grab;
    logger().debug("hot key: grab " + std::to_string(r.id) + " set");
    return r;
  });
}

void HotKeyGrabber::ungrab(std::uint64_t id) {
  thread_->call([state = state_, id](Connection& c) {
    auto it = state->grabs.find(id);
    if (it == state->grabs.end()) return 0;
    ungrabKey(c, it->second, state->masks);
    logger().debug("hot key: grab " + std::to_string(id) + " let go");
    state->held.erase(id);
    state->grabs.erase(it);
    return 0;
  });
}

}  // namespace platform::x11
