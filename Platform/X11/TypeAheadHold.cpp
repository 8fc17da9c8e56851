#include "Platform/X11/TypeAheadHold.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/EventThread.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"

namespace platform::x11 {

namespace {

const Logger& logger() {
  static const Logger l(logs::hotKeys);
  return l;
}

// Another client may hold the keyboard for a moment (a window manager's key binding).
constexpr int kGrabAttempts = 5;
constexpr auto kGrabRetry = std::chrono::milliseconds(20);

// Keys a hidden window of this process received: typed before any hold that takes them.
constexpr auto kStrayKeyAge = std::chrono::seconds(1);
std::mutex strayMutex;
// Holds of this process that have the keyboard grabbed.
std::atomic<int> holdsHolding{0};
std::vector<std::pair<std::chrono::steady_clock::time_point, TypedKey>> strayKeys;

// The stray keys not older than `age`, oldest first; none are kept.
std::vector<TypedKey> takeStrayKeys(std::optional<std::chrono::steady_clock::duration> age) {
  std::lock_guard lock(strayMutex);
  std::vector<TypedKey> out;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [at, key] : strayKeys)
    if (!age || now - at <= *age) out.push_back(key);
  strayKeys.clear();
  return out;
}

TypeAheadHold::Modifiers readModifiers(Connection& c) {
  TypeAheadHold::Modifiers m;
  const ModifierMasks masks = readModifierMasks(c);
  m.relevant = ShiftMask | ControlMask | masks.alt | masks.super;
  XModifierKeymap* map = XGetModifierMapping(c.display());
  if (map == nullptr) return m;
  for (int index = 0; index < 8; ++index) {
    const unsigned bit = 1u << index;
    if ((m.relevant & bit) == 0) continue;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[index * map->max_keypermod + k];
      if (code == 0) continue;
      m.bit[code] = bit;
      m.key.emplace(bit, code);  // the first one types it
    }
  }
  XFreeModifiermap(map);
  return m;
}

// Raw key presses reach the root window whoever has the keyboard (XInput 2.1): they tell that the
// person typed while an application had it. Off: nothing, so the server sends none.
void selectRawKeyPresses(Connection& c, bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(c.display(), c.root(), &mask, 1);
}

}  // namespace

struct TypeAheadHold::State {
  EventThread* thread = nullptr;
  bool holding = false;
  std::chrono::steady_clock::time_point deadline;
  std::vector<TypedKey> stray;  // typed before the grab, to a window of ours that went away
  std::vector<TypedKey> keys;
  Modifiers modifiers;
  // Between letGo() and the end: the raw key presses of the session are counted.
  std::optional<int> rawOpcode;
  bool counting = false;
  int pressesSinceLetGo = 0;

  TypedKey typed(const XKeyEvent& e) const {
    return TypedKey{e.keycode, e.type == KeyPress, e.state, e.time,
                    modifiers.bit.contains(e.keycode)};
  }

  void onEvent(Connection& c, const XEvent& e) {
    if (holding && (e.type == KeyPress || e.type == KeyRelease)) keys.push_back(typed(e.xkey));
    if (!counting || !rawOpcode || e.type != GenericEvent || e.xcookie.extension != *rawOpcode)
      return;
    XGenericEventCookie cookie = e.xcookie;
    if (cookie.evtype != XI_RawKeyPress || !XGetEventData(c.display(), &cookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    // A modifier on its own does nothing in a menu.
    if (!modifiers.bit.contains(static_cast<unsigned>(raw->detail))) ++pressesSinceLetGo;
    XFreeEventData(c.display(), &cookie);
  }

  // Handles the events the server has sent up to now.
  void drain(Connection& c) {
    Display* d = c.display();
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      onEvent(c, e);
    }
  }

  bool grab(Connection& c) {
    if (XGrabKeyboard(c.display(), c.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
        GrabSuccess)
      return false;
    holding = true;
    ++holdsHolding;
    return true;
  }

  // Lets the keyboard go and keeps what it held, with the keys a hidden window of ours was sent
  // before the grab in front.
  void release(Connection& c) {
    if (!holding) return;
    XUngrabKeyboard(c.display(), CurrentTime);
    --holdsHolding;
    // Every key the server sent before it let the keyboard go is in the queue after this.
    drain(c);
    holding = false;
    thread->wakeAt(std::nullopt);
    // The rest of what the hidden window had been sent arrives after the grab started, but was
    // typed before it.
    for (const TypedKey& key : takeStrayKeys(std::nullopt)) stray.push_back(key);
    for (TypedKey& key : stray) key.modifier = modifiers.bit.contains(key.keycode);
    keys.insert(keys.begin(), stray.begin(), stray.end());
    stray.clear();
  }

  void letGo(Connection& c) {
    release(c);
    rawOpcode = rawInputOpcode(c);
    if (!rawOpcode) return;
    selectRawKeyPresses(c, true);
    // Presses the server handled before the selection are not counted.
    XSync(c.display(), False);
    counting = true;
    pressesSinceLetGo = 0;
  }

  // The combination as key events, or nothing when its key is not on the keymap's first level.
  std::optional<std::vector<TypedKey>> keysOf(Connection& c, const Combination& combination) {
    KeySym lower = 0, upper = 0;
    XConvertCase(combination.keysym, &lower, &upper);
    const KeyCode code = XKeysymToKeycode(c.display(), lower);
    if (code == 0 || XkbKeycodeToKeysym(c.display(), code, 0, 0) != lower) return std::nullopt;
    const ModifierMasks masks = readModifierMasks(c);
    unsigned state = 0;
    if (combination.shift) state |= ShiftMask;
    if (combination.control) state |= ControlMask;
    if (combination.alt) state |= masks.alt;
    if (combination.super) state |= masks.super;
    return std::vector<TypedKey>{{code, true, state, CurrentTime, false},
                                 {code, false, state, CurrentTime, false}};
  }

  // Types `out` through XTest, each press with the modifiers it carries.
  void type(Connection& c, const std::vector<TypedKey>& out) {
    Display* d = c.display();
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned state = 0;
    XQueryPointer(d, c.root(), &root, &child, &x, &y, &wx, &wy, &state);
    for (const TypedKey& key : withModifiers(out, state, modifiers))
      XTestFakeKeyEvent(d, key.keycode, key.press ? True : False, CurrentTime);
  }

  void end(Connection& c, const std::vector<Combination>& first) {
    if (!holding && !counting && keys.empty()) return;
    // From the ungrab to the last key typed again no other client's request is served: a key
    // another client types through XTest meanwhile would come before the held ones, or be dropped
    // as pressed already when it is one of them.
    XGrabServer(c.display());
    release(c);
    if (counting) {
      selectRawKeyPresses(c, false);
      counting = false;
    }
    std::vector<TypedKey> out;
    for (const Combination& combination : first) {
      auto typed = keysOf(c, combination);
      if (!typed) {
        logger().notice("type-ahead: a shortcut key is not on the keymap; not typed");
        continue;
      }
      out.insert(out.end(), typed->begin(), typed->end());
    }
    const std::vector<TypedKey> held = KeyboardHandOff::replayable(keys);
    out.insert(out.end(), held.begin(), held.end());
    type(c, out);
    XUngrabServer(c.display());
    XSync(c.display(), False);
    if (!keys.empty())
      logger().debug("type-ahead: " + std::to_string(keys.size()) + " held key events typed again");
    keys.clear();
  }
};

namespace {
std::mutex aheadMutex;
std::unique_ptr<TypeAheadHold> ahead;
}  // namespace

void TypeAheadHold::holdAhead(std::chrono::milliseconds limit) {
  releaseAhead();
  auto hold = start(limit);
  std::lock_guard lock(aheadMutex);
  ahead = std::move(hold);
}

void TypeAheadHold::releaseAhead() {
  std::unique_ptr<TypeAheadHold> hold;
  {
    std::lock_guard lock(aheadMutex);
    hold = std::move(ahead);
  }
  // Its destructor types what it held.
}

std::unique_ptr<TypeAheadHold> TypeAheadHold::takeAhead() {
  std::unique_ptr<TypeAheadHold> taken;
  {
    std::lock_guard lock(aheadMutex);
    taken = std::move(ahead);
  }
  if (taken &&
      taken->thread_->call([state = taken->state_](Connection&) { return state->holding; }))
    return taken;
  return nullptr;
}

bool TypeAheadHold::anyHolding() {
  return holdsHolding.load() > 0;
}

std::unique_ptr<TypeAheadHold> TypeAheadHold::start(std::chrono::milliseconds limit) {
  if (auto taken = takeAhead()) return taken;
  auto state = std::make_shared<State>();
  auto thread = EventThread::start(
      "type-ahead", [state](Connection& c, const XEvent& e) { state->onEvent(c, e); },
      [state](Connection& c) { state->modifiers = readModifiers(c); },
      [state](Connection& c) {
        // Past the limit the keyboard goes back whatever the press is doing.
        if (state->holding && std::chrono::steady_clock::now() >= state->deadline) {
          logger().notice("type-ahead: the press took too long; the keyboard is let go");
          state->end(c, {});
        }
      });
  if (!thread) return nullptr;
  state->thread = thread.get();
  bool held = false;
  for (int attempt = 0; attempt < kGrabAttempts && !held; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kGrabRetry);
    held = thread->call([state, limit](Connection& c) {
      if (!state->grab(c)) return false;
      state->stray = takeStrayKeys(kStrayKeyAge);
      state->deadline = std::chrono::steady_clock::now() + limit;
      state->thread->wakeAt(state->deadline);
      return true;
    });
  }
  if (!held) {
    logger().debug("type-ahead: the keyboard is held by another client; keys are not held");
    return nullptr;
  }
  std::unique_ptr<TypeAheadHold> hold(new TypeAheadHold());
  hold->state_ = std::move(state);
  hold->thread_ = std::move(thread);
  return hold;
}

void TypeAheadHold::adoptStrayKey(const TypedKey& key) {
  std::lock_guard lock(strayMutex);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(strayKeys, [&](const auto& entry) { return now - entry.first > kStrayKeyAge; });
  strayKeys.emplace_back(now, key);
}

std::vector<TypedKey> TypeAheadHold::reclaimStrayKeys() {
  return takeStrayKeys(std::nullopt);
}

TypeAheadHold::~TypeAheadHold() {
  finish();
}

void TypeAheadHold::finish(const std::vector<Combination>& first) {
  thread_->call([state = state_, &first](Connection& c) {
    state->end(c, first);
    return 0;
  });
}

void TypeAheadHold::letGo() {
  thread_->call([state = state_](Connection& c) {
    state->letGo(c);
    return 0;
  });
}

bool TypeAheadHold::keyTypedSinceLetGo() {
  return thread_->call([state = state_](Connection& c) {
    if (!state->counting) return false;
    state->drain(c);
    return state->pressesSinceLetGo > 0;
  });
}

pid_t TypeAheadHold::focusedProcess() {
  return thread_->call([](Connection& c) { return keyboardFocusPid(c); });
}

std::vector<TypedKey> TypeAheadHold::withModifiers(const std::vector<TypedKey>& keys,
                                                   unsigned state, const Modifiers& modifiers) {
  std::vector<TypedKey> out;
  unsigned now = state & modifiers.relevant;
  for (const TypedKey& key : keys) {
    if (auto b = modifiers.bit.find(key.keycode); b != modifiers.bit.end()) {
      now = key.press ? now | b->second : now & ~b->second;
      out.push_back(key);
      continue;
    }
    if (!key.press) {
      out.push_back(key);
      continue;
    }
    const unsigned want = key.state & modifiers.relevant;
    std::vector<TypedKey> undo;
    for (const auto& [bit, code] : modifiers.key) {
      if (((want ^ now) & bit) == 0) continue;
      const bool press = (want & bit) != 0;
      out.push_back({code, press, now, key.time, true});
      undo.push_back({code, !press, want, key.time, true});
    }
    out.push_back(key);
    out.insert(out.end(), undo.rbegin(), undo.rend());
  }
  return out;
}

}  // namespace platform::x11
