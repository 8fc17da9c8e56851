#include "Platform/X11/KeyboardHandOff.h"

#include <algorithm>
#include <utility>

#include "Platform/Foundation/Overloaded.h"
#include "Platform/X11/HandOffTiming.h"

namespace platform::x11 {

unsigned ModifierKeys::maskOf(unsigned keycode) const {
  unsigned mask = 0;
  for (unsigned bit = 0; bit < byBit.size(); ++bit) {
    if (std::ranges::find(byBit[bit], keycode) != byBit[bit].end()) mask |= 1u << bit;
  }
  return mask & held;
}

struct KeyboardHandOff::Out {
  std::vector<Action> actions;
  template <class A>
  void operator()(A action) {
    actions.emplace_back(std::move(action));
  }
};

std::vector<KeyboardHandOff::Action> KeyboardHandOff::handle(const Event& event) {
  Out out;
  // One lambda per event: an event added without one does not compile.
  std::visit(Overloaded{
                 [&](const HotKeyPressed& e) { onPress(e, out); },
                 [&](const HotKeyReleased& e) { onRelease(e, out); },
                 [&](const KeyTyped& e) { onKey(e, out); },
                 [&](const WindowTookKeys& e) { onWindowTookKeys(e.window, out); },
                 [&](const DeadlinePassed& e) { onDeadline(e, out); },
                 [&](const HoldLimitPassed& e) {
                   if (phase_ != Phase::pressing && phase_ != Phase::awaitingWindow) return;
                   if (phase_ == Phase::pressing && !lastStep_ && !givenUp_ && !giveUpPending_ &&
                       !ranOut_) {
                     // Not at its last step by now: the press is given up and closes its menus
                     // while the keys stay held, so that none reaches them; the keys go once it
                     // has ended (withheld), or at the close's own limit.
                     ranOut_ = true;
                     stopWaiting(false, out);
                     out(
                         Log{"the keys were held for a whole messaging timeout before the "
                             "press's last step: the press is given up, and the keys stay held "
                             "while it closes its menus",
                             true});
                     out(RanOut{press_});
                     out(SetHoldLimit{handoff::kRanOutCloseLimit});
                     return;
                   }
                   // Whatever the press still waits for (an application answering every call
                   // late), the person has their keyboard back; what they typed for it is not
                   // typed into it later.
                   stopWaiting(false, out);
                   // A deep press that answers in time ends here too, with nothing typed:
                   // only a key withheld (Withhold, below) is worth the person's notice.
                   out(
                       Log{"the keys were held for a whole messaging timeout; the keyboard is let "
                           "go, and what was typed for the press is withheld",
                           true});
                   endPress(out, true, e.focus);
                 },
                 [&](const QuickPressOver&) {
                   quick_ = false;
                   if (phase_ == Phase::pressing && giveUpPending_ && !lastStep_) giveUp(out);
                 },
                 [&](const PointerPressed&) {
                   // The person moved on as with a hot key: the pointer is theirs again once the
                   // press has ended, and a click after its last step lets it finish.
                   if (phase_ == Phase::pressing) onHotKeyDuringPress(out);
                 },
                 [&](const LastStep& e) {
                   if (!typesFor(e.press)) return;
                   lastStep_ = true;
                   giveUpPending_ = false;
                 },
                 [&](const Stopped&) { onStopped(out); },
                 [&](const PressStarted& e) { onPressStarted(e.press, out); },
                 [&](const StrayKeys& e) { onStrayKeys(e.keys, out); },
                 [&](const PressTypes& e) { onPressTypes(e, out); },
                 [&](const PressEnded& e) { onPressEnded(e, out); },
                 [&](const WindowListed& e) { onWindowListed(e.window, out); },
                 [&](const WindowActivated& e) { onWindowActivated(e.window, out); },
                 [&](const WindowCreated&) {
                   if (phase_ == Phase::pressing || phase_ == Phase::awaitingWindow)
                     created_ = true;
                 },
                 [&](const KeyboardAwaited& e) { onAwaited(Wait::keyboardBack, e.press, out); },
                 [&](const KeysUpAwaited& e) { onAwaited(Wait::keysUp, e.press, out); },
                 [&](const KeyboardBack&) {
                   if (wait_ != Wait::keyboardBack) return;
                   stopWaiting(true, out);
                   out(SetDeadline{});
                 },
                 [&](const KeysUp&) {
                   if (wait_ != Wait::keysUp) return;
                   stopWaiting(true, out);
                   out(SetDeadline{});
                 },
             },
             event);
  return std::move(out.actions);
}

void KeyboardHandOff::onPress(const HotKeyPressed& e, Out& out, bool late) {
  if (down_.contains(e.grab)) {  // auto-repeat: the key has been down since its press
    out(Thaw{});
    return;
  }
  down_.insert(e.grab);
  // First: whoever listens hears of the press before the focus moves, and a window that closes
  // when it loses the keyboard does not close before the press that closes it is known.
  out(Notify{e.grab, true, late});
  switch (phase_) {
    case Phase::idle:
    case Phase::pressed:
      target_.reset();
      if (e.handOff.kind == PressHandOff::Kind::holdForWindow) {
        out(GrabKeyboard{});
        out(Thaw{});
        phase_ = Phase::holding;
        out(SetDeadline{handoff::kHoldLimit});
      } else {
        if (e.handOff.kind == PressHandOff::Kind::giveToWindow) out(FocusWindow{e.handOff.window});
        out(Thaw{});
        phase_ = Phase::pressed;
        out(SetDeadline{handoff::kReleaseCheck});
      }
      break;
    case Phase::holding:
      // Another press before the window came: the hold starts again.
      out(Thaw{});
      out(SetDeadline{handoff::kHoldLimit});
      break;
    case Phase::passing:
      out(Thaw{});
      break;
    case Phase::pressing:
    case Phase::awaitingWindow:
      // A hot key that reached its own grab while the press holds (typed through XTest, or before
      // the hold had the keyboard in the server's order): it has been acted on, and what the person
      // types after it is for what it opens, so it is neither typed for the press nor withheld
      // with the keys typed for it.
      queue_.push_back(TypedKey{.hotKey = e.grab, .actedOn = true});
      heldHotKeys_[e.grab] = e.handOff;
      out(Thaw{});
      if (phase_ == Phase::pressing) onHotKeyDuringPress(out);
      break;
  }
}

void KeyboardHandOff::onRelease(const HotKeyReleased& e, Out& out) {
  if (down_.erase(e.grab) == 0) return;
  out(Notify{e.grab, false});
  if (!down_.empty()) return;
  switch (phase_) {
    case Phase::pressed:
      // The key grab ended with this release: the keys typed meanwhile go after it.
      replayQueue(out);
      phase_ = Phase::idle;
      out(SetDeadline{});
      break;
    case Phase::passing:
      out(UngrabKeyboard{});
      phase_ = Phase::idle;
      out(SetDeadline{});
      break;
    case Phase::idle:
    case Phase::holding:  // still waiting for the window
    case Phase::pressing:
    case Phase::awaitingWindow:
      break;
  }
}

void KeyboardHandOff::onKey(const KeyTyped& e, Out& out) {
  const TypedKey& key = e.key;
  switch (phase_) {
    case Phase::pressing:
    case Phase::awaitingWindow:
      if (key.hotKey != 0 && key.press) heldHotKeys_[key.hotKey] = e.handOff;
      queue_.push_back(key);
      if (key.hotKey != 0 && key.press && phase_ == Phase::pressing) onHotKeyDuringPress(out);
      break;
    case Phase::pressed:
    case Phase::holding:
      queue_.push_back(key);
      break;
    case Phase::passing:
      out(SendToWindow{*target_, {key}});
      break;
    case Phase::idle:
      // Sent by the server before it let the keyboard go: after the others, to the same place.
      if (target_) {
        out(SendToWindow{*target_, {key}});
      } else if (auto keys = replayable({key}); !keys.empty()) {
        out(Replay{std::move(keys)});
      }
      break;
  }
}

void KeyboardHandOff::onWindowTookKeys(unsigned long window, Out& out) {
  if (phase_ == Phase::awaitingWindow) {
    // The panel a hot key asked for during the press has the keyboard: a window the item opens
    // later does not take it from the panel, and the application does not have it, so the keys
    // typed for the press are withheld. Those typed after that hot key are the panel's.
    out(
        Log{"the panel took the keyboard while the keys waited for a window the press opened; "
            "the keys typed for the press are withheld",
            true});
    endPress(out, true);
  }
  if (phase_ != Phase::holding) return;
  target_ = window;
  if (!queue_.empty()) out(SendToWindow{window, std::move(queue_)});
  queue_.clear();
  strays_ = 0;
  if (down_.empty()) {
    out(UngrabKeyboard{});
    phase_ = Phase::idle;
    out(SetDeadline{});
  } else {
    phase_ = Phase::passing;
    out(SetDeadline{handoff::kReleaseCheck});
  }
}

void KeyboardHandOff::onDeadline(const DeadlinePassed& e, Out& out) {
  switch (phase_) {
    case Phase::idle:
      break;
    case Phase::holding:
      // No window took the keys in time: they are the application's.
      out(UngrabKeyboard{});
      replayQueue(out);
      releaseLost(e.stillDown, out);
      phase_ = down_.empty() ? Phase::idle : Phase::pressed;
      out(SetDeadline{down_.empty()
                          ? std::nullopt
                          : std::optional<std::chrono::milliseconds>(handoff::kReleaseCheck)});
      break;
    case Phase::pressed:
    case Phase::passing:
      releaseLost(e.stillDown, out);
      if (!down_.empty()) {
        out(SetDeadline{handoff::kReleaseCheck});
        break;
      }
      if (phase_ == Phase::passing) out(UngrabKeyboard{});
      replayQueue(out);
      phase_ = Phase::idle;
      out(SetDeadline{});
      break;
    case Phase::pressing:
      // What the owner waited for did not happen in time (the application did not take the
      // keyboard back, a key stayed down): it goes ahead all the same, and the hold goes on
      // under its own limit.
      if (wait_ != Wait::none) stopWaiting(false, out);
      out(SetDeadline{});
      break;
    case Phase::awaitingWindow:
      // A window was listed or created within the grace: it may still get the keyboard, until
      // the limit.
      if (!graceOver_ && windowOnItsWay()) {
        graceOver_ = true;
        out(SetDeadline{handoff::kOpenedWindowLimit - handoff::kOpenedWindowGrace});
        break;
      }
      // The keys were typed for the application: they go to it, or to a window it opened, where
      // the keyboard is now. With the keyboard elsewhere (another application, a panel a hot key
      // showed) they are withheld; the keys after such a hot key are its panel's all the same.
      // (The Withhold says so when a key was withheld.)
      if (e.keyboardElsewhere)
        out(
            Log{"no window the press opened got the keyboard in time, and the application does "
                "not have it; the keys typed for it are withheld",
                true});
      endPress(out, e.keyboardElsewhere, e.focus);
      break;
  }
}

void KeyboardHandOff::onStopped(Out& out) {
  if (phase_ == Phase::pressing || phase_ == Phase::awaitingWindow) {
    // Nobody is left to act on a hot key: it goes back with the rest.
    std::erase_if(queue_, [](const TypedKey& key) { return key.actedOn; });
    for (TypedKey& key : queue_) key.hotKey = 0;
    stopWaiting(false, out);
    endPress(out);
    down_.clear();
    return;
  }
  if (phase_ == Phase::holding || phase_ == Phase::passing) out(UngrabKeyboard{});
  replayQueue(out);
  phase_ = Phase::idle;
  down_.clear();
  out(SetDeadline{});
}

void KeyboardHandOff::onPressStarted(std::uint64_t press, Out& out) {
  switch (phase_) {
    case Phase::idle:
    case Phase::pressing:
    // A newer press takes the hold over: the older one's end no longer ends it, and what was
    // typed for a window the older one opened waits for the newer one. Its hold is bounded anew.
    // (So does a press that held the keys while it waited for its turn, once it has it: a keyboard
    // another program's press held meanwhile is held from now on.)
    case Phase::awaitingWindow:
      if (phase_ != Phase::idle) {
        stopWaiting(false, out);
        out(SetDeadline{});
      }
      out(HoldKeyboards{});
      phase_ = Phase::pressing;
      press_ = press;
      target_.reset();
      opened_.clear();
      active_.reset();
      created_ = false;
      lastStep_ = false;
      giveUpPending_ = false;
      givenUp_ = false;
      ranOut_ = false;
      quick_ = true;
      out(SetHoldLimit{handoff::kPressHoldLimit});
      out(SetQuickLimit{handoff::kQuickPress});
      break;
    case Phase::pressed:
    case Phase::holding:
    case Phase::passing:
      // The hot key's hand-off has the keyboard: it decides where the keys go.
      break;
  }
}

void KeyboardHandOff::onStrayKeys(const std::vector<TypedKey>& keys, Out& out) {
  switch (phase_) {
    case Phase::pressing:
    case Phase::awaitingWindow:
    case Phase::pressed:
    case Phase::holding:
      // Typed before the keys held since, after the strays that came before them.
      queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(strays_), keys.begin(),
                    keys.end());
      strays_ += keys.size();
      break;
    case Phase::passing:
      out(SendToWindow{*target_, keys});
      break;
    case Phase::idle:
      if (auto replay = replayable(keys); !replay.empty()) out(Replay{std::move(replay)});
      break;
  }
}

void KeyboardHandOff::onPressTypes(const PressTypes& e, Out& out) {
  // Typed through XTest, which the hold does not hold: they reach the application now, and the
  // person's keys follow them once the press has ended.
  if (typesFor(e.press) && !e.keys.empty()) out(Replay{e.keys});
}

void KeyboardHandOff::onPressEnded(const PressEnded& e, Out& out) {
  if (phase_ != Phase::pressing || e.press != press_) return;
  stopWaiting(false, out);
  // Only an item that ran can have opened a window; and an application that stopped answering
  // gets none of the keys, nor does a press the person moved on from or one out of time.
  if (e.outcome != PressOutcome::pressed || openedWindowIsActive() || givenUp_ || ranOut_) {
    endPress(out,
             givenUp_ || ranOut_ || e.outcome == PressOutcome::unanswered ||
                 (e.keyboardElsewhere && !openedWindowIsActive()),
             e.focus);
    return;
  }
  phase_ = Phase::awaitingWindow;
  out(SetQuickLimit{});
  // A window on its way during the press has had the grace already.
  graceOver_ = windowOnItsWay();
  out(SetDeadline{graceOver_ ? handoff::kOpenedWindowLimit : handoff::kOpenedWindowGrace});
}

void KeyboardHandOff::onWindowListed(unsigned long window, Out& out) {
  if (phase_ != Phase::pressing && phase_ != Phase::awaitingWindow) return;
  opened_.insert(window);
  if (phase_ == Phase::awaitingWindow && openedWindowIsActive()) endPress(out);
}

void KeyboardHandOff::onWindowActivated(unsigned long window, Out& out) {
  if (phase_ != Phase::pressing && phase_ != Phase::awaitingWindow) return;
  active_ = window;
  if (phase_ == Phase::awaitingWindow && openedWindowIsActive()) endPress(out);
}

void KeyboardHandOff::onAwaited(Wait what, std::uint64_t press, Out& out) {
  // A press that has ended, or given way to a newer one, waits for nothing; nor does a second
  // wait while the owner's other one is on.
  if (phase_ != Phase::pressing || press != press_ || (wait_ != Wait::none && wait_ != what)) {
    answer(what, press, false, out);
    return;
  }
  // Awaited already: the answer to come is this owner's too.
  if (wait_ == what) return;
  wait_ = what;
  watch(what, true, out);
  out(SetDeadline{what == Wait::keyboardBack ? handoff::kFocusReturnLimit : handoff::kKeysUpWait});
}

void KeyboardHandOff::stopWaiting(bool yes, Out& out) {
  const Wait what = std::exchange(wait_, Wait::none);
  if (what == Wait::none) return;
  watch(what, false, out);
  answer(what, press_, yes, out);
}

void KeyboardHandOff::watch(Wait what, bool on, Out& out) {
  if (what == Wait::keyboardBack) out(WatchFocus{on});
  if (what == Wait::keysUp) out(WatchKeys{on});
}

void KeyboardHandOff::answer(Wait what, std::uint64_t press, bool yes, Out& out) {
  if (what == Wait::keyboardBack) out(AnswerKeyboardBack{press, yes});
  if (what == Wait::keysUp) out(AnswerKeysUp{press, yes});
}

bool KeyboardHandOff::openedWindowIsActive() const {
  return active_ && opened_.contains(*active_);
}

void KeyboardHandOff::onHotKeyDuringPress(Out& out) {
  // A press at its last step, or closing its menus, ends first: the hot key acts then.
  if (lastStep_ || givenUp_ || ranOut_) return;
  if (quick_) {
    giveUpPending_ = true;
    return;
  }
  giveUp(out);
}

void KeyboardHandOff::giveUp(Out& out) {
  stopWaiting(false, out);
  out(SetDeadline{});
  givenUp_ = true;
  out(
      Log{"a hot key typed or a click before the press's last step gives the press up; the keys "
          "typed for it are withheld once it has ended",
          true});
  out(MovedOn{press_});
  // A hot key held with the keys acts now: it stays in the queue as acted on, where the keys after
  // it are its panel's.
  const auto held = std::ranges::find_if(
      queue_, [](const TypedKey& key) { return key.hotKey != 0 && key.press && !key.actedOn; });
  if (held == queue_.end()) return;
  const std::uint64_t grab = held->hotKey;
  *held = TypedKey{.hotKey = grab, .actedOn = true};
  down_.insert(grab);
  out(Notify{grab, true, /*late=*/true});
}

void KeyboardHandOff::endPress(Out& out, bool withhold, pid_t focus) {
  out(ReleaseKeyboards{});
  out(SetHoldLimit{});
  out(SetQuickLimit{});
  const std::uint64_t press = std::exchange(press_, 0);
  phase_ = Phase::idle;
  opened_.clear();
  active_.reset();
  created_ = false;
  lastStep_ = false;
  quick_ = false;
  giveUpPending_ = false;
  givenUp_ = false;
  ranOut_ = false;
  // From the first hot key on, the keys were typed for what that hot key opens, not for the press.
  const auto hotKey = std::ranges::find_if(
      queue_, [](const TypedKey& key) { return key.hotKey != 0 && key.press; });
  std::vector<TypedKey> afterHotKey(hotKey, queue_.end());
  queue_.erase(hotKey, queue_.end());
  // The keys typed for the press go unless withheld; those typed elsewhere go where they were
  // typed, if the focus is there again, and in the order typed either way.
  std::size_t presses = 0;
  std::erase_if(queue_, [&](const TypedKey& key) {
    const bool goes = key.aimedAt != 0 ? key.aimedAt == focus : !withhold;
    if (!goes && key.press && !key.modifier) ++presses;
    return !goes;
  });
  strays_ = std::min(strays_, queue_.size());
  if (withhold || presses > 0) out(Withhold{press, presses});
  replayQueue(out);
  out(SetDeadline{});
  std::map<std::uint64_t, PressHandOff> handOffs = std::exchange(heldHotKeys_, {});
  for (const TypedKey& key : afterHotKey) {
    if (key.actedOn) {
      // Acted on when it came; the keys after it wait for the panel it asked for, as after any
      // press of it that holds for a window.
      if (handOffs[key.hotKey].kind == PressHandOff::Kind::holdForWindow && phase_ == Phase::idle) {
        out(GrabKeyboard{});
        phase_ = Phase::holding;
        target_.reset();
        out(SetDeadline{handoff::kHoldLimit});
      }
      continue;
    }
    if (key.hotKey != 0 && key.press) {
      onPress(HotKeyPressed{key.hotKey, handOffs[key.hotKey]}, out, /*late=*/true);
    } else if (key.hotKey != 0 && down_.contains(key.hotKey)) {
      onRelease(HotKeyReleased{key.hotKey}, out);
    } else {
      onKey(KeyTyped{key, {}}, out);
    }
  }
}

void KeyboardHandOff::replayQueue(Out& out) {
  target_.reset();
  auto keys = replayable(queue_);
  queue_.clear();
  strays_ = 0;
  if (!keys.empty()) out(Replay{std::move(keys)});
}

void KeyboardHandOff::releaseLost(const std::set<std::uint64_t>& stillDown, Out& out) {
  for (auto it = down_.begin(); it != down_.end();) {
    if (stillDown.contains(*it)) {
      ++it;
      continue;
    }
    out(Notify{*it, false});
    it = down_.erase(it);
  }
}

std::vector<TypedKey> KeyboardHandOff::replayable(const std::vector<TypedKey>& keys) {
  // Which presses have their release among the keys.
  std::vector<bool> releasedLater(keys.size(), false);
  std::set<unsigned> releases;
  for (std::size_t i = keys.size(); i-- > 0;) {
    if (!keys[i].press) {
      releases.insert(keys[i].keycode);
    } else {
      releasedLater[i] = releases.contains(keys[i].keycode);
    }
  }
  std::vector<TypedKey> out;
  std::set<unsigned> pressed;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TypedKey& key = keys[i];
    if (!key.press) {
      if (pressed.erase(key.keycode) > 0) out.push_back(key);
      continue;
    }
    if (releasedLater[i]) {
      pressed.insert(key.keycode);
      out.push_back(key);
    } else if (!key.modifier) {
      out.push_back(key);
      TypedKey release = key;
      release.press = false;
      out.push_back(release);
    }
  }
  return out;
}

std::set<unsigned> KeyboardHandOff::modifiersToLetGo(const std::vector<TypedKey>& keys,
                                                     const ModifierKeys& modifiers,
                                                     const std::set<unsigned>& down) {
  unsigned wantedByAll = modifiers.held;
  for (const TypedKey& key : keys)
    if (key.press && !key.modifier) wantedByAll &= key.state;
  std::set<unsigned> out;
  for (unsigned code : down)
    if (const unsigned mask = modifiers.maskOf(code); mask != 0 && (mask & ~wantedByAll) != 0)
      out.insert(code);
  return out;
}

std::vector<FakeKey> KeyboardHandOff::typedAgain(const std::vector<TypedKey>& keys,
                                                 const ModifierKeys& modifiers,
                                                 const std::set<unsigned>& released,
                                                 const std::set<unsigned>& stuck) {
  unsigned stuckMask = 0;
  for (unsigned code : stuck) stuckMask |= modifiers.maskOf(code);
  std::vector<FakeKey> out;
  std::vector<unsigned> pressed;  // modifier keys down through this replay, in order
  auto mask = [&] {
    unsigned m = stuckMask;
    for (unsigned code : pressed) m |= modifiers.maskOf(code);
    return m;
  };
  for (const TypedKey& key : keys) {
    if (key.modifier) continue;
    if (key.press) {
      const unsigned want = key.state & modifiers.held;
      for (auto it = pressed.begin(); it != pressed.end();) {
        if ((modifiers.maskOf(*it) & ~want) == 0) {
          ++it;
          continue;
        }
        out.push_back({*it, false});
        it = pressed.erase(it);
      }
      for (unsigned bit = 0; bit < modifiers.byBit.size(); ++bit) {
        const unsigned b = 1u << bit;
        if ((want & b) == 0 || (mask() & b) != 0) continue;
        // The key the person held for it, if one was let go; else the first of the mapping.
        auto code = std::ranges::find_if(released, [&](unsigned c) {
          return (modifiers.maskOf(c) & ~want) == 0 && (modifiers.maskOf(c) & b);
        });
        const unsigned chosen = code != released.end()         ? *code
                                : modifiers.byBit[bit].empty() ? 0u
                                                               : modifiers.byBit[bit].front();
        if (chosen == 0) continue;
        out.push_back({chosen, true});
        pressed.push_back(chosen);
      }
    }
    out.push_back({key.keycode, key.press});
  }
  // What the replay pressed goes up again; what it found held stays let go.
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) out.push_back({*it, false});
  return out;
}

}  // namespace platform::x11
