#pragma once

#include <sys/types.h>

// What Tavrel does with the keys a person types while it is busy with the keyboard: from a hot-key
// press until the keys typed after it have reached the right window, and from the Return that
// chooses a row until the press of that row has ended. A machine without X calls, driven by the
// grabber's thread (HotKeyGrabber.cpp performs its actions). One transition runs at a time, to its
// end, and an action never feeds an event back.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Foundation/PressSession.h"

namespace platform::x11 {

// What a press of a hot key does with what is typed right after it.
struct PressHandOff {
  enum class Kind {
    // Nothing: the keys go where the keyboard is (a press Tavrel does not answer with a window).
    none,
    // The press opens a window that will take the keys (handOverHeldKeys): the keyboard is held
    // and what is typed waits for that window.
    holdForWindow,
    // The press sends the keyboard to `window` (the application a shown panel goes back to): it
    // is given the focus before the next key is delivered.
    giveToWindow,
  };
  Kind kind = Kind::none;
  unsigned long window = 0;  // for giveToWindow
  bool operator==(const PressHandOff&) const = default;
};

// One key event that reached the grabber's connection, as much of it as goes on.
struct TypedKey {
  unsigned keycode = 0;
  bool press = true;
  unsigned state = 0;      // modifier and button mask
  unsigned long time = 0;  // server time
  bool modifier = false;   // one of the modifier map's keys
  // The grab whose hot key this is, typed on a keyboard a press held (its own grab could not see
  // it): it is acted on once the hold ends, never withheld with the keys typed before it.
  std::uint64_t hotKey = 0;
  // Not a key but a mark in a press's queue: hot key `hotKey` reached its own grab while the press
  // held (it was acted on then), so the keys after it were typed for what it opens, not for the
  // press. Never typed.
  bool actedOn = false;
  // Held for a press: the process whose window had the keyboard focus as it was typed, when that
  // is neither the pressed application nor this program (a press of tavrel-cli while the person
  // types into the panel, or another application): it was typed there, not for the press, and
  // goes there after the press, if the focus is there then. 0: typed for the press.
  pid_t aimedAt = 0;
  bool operator==(const TypedKey&) const = default;
};

// The server's modifier mapping, as a replay needs it.
struct ModifierKeys {
  // The keycodes of each modifier bit: Shift, Lock, Control, Mod1 to Mod5.
  std::array<std::vector<unsigned>, 8> byBit;
  // The bits that keys set while held (Shift, Control, Alt, Super, ...), not the locks: Caps Lock
  // and Num Lock stay as they are.
  unsigned held = 0;
  // The held bits that `keycode` sets.
  unsigned maskOf(unsigned keycode) const;
};

// One key event typed through XTest.
struct FakeKey {
  unsigned keycode = 0;
  bool press = true;
  bool operator==(const FakeKey&) const = default;
};

class KeyboardHandOff final {
 public:
  enum class Phase {
    idle,      // no hot key down, the keyboard is nobody's
    pressed,   // a hot key down without a hold: keys that still reach us (the key grab lasts until
               // the key's release) wait for that release and go back to the application
    holding,   // the keyboard is ours: keys wait for the window the press opens
    passing,   // that window took the keys while the hot key is still down: the keyboard stays ours
               // until the release (which must not reach the window) and keys go on to the window
    pressing,  // a chosen row is being pressed: the person's keyboards are ours (not the core
               // keyboard, which the application and its menus keep) and what they type waits
               // for the press to end; its owner may first wait for the keyboard to be back with
               // the application, and for Return and the modifiers to be up (waiting())
    awaitingWindow,  // the press ended as pressed: the keyboards stay ours and what they typed
                     // waits for a window the item opened to get the keyboard (kOpenedWindowGrace
                     // for one to be listed at all, kOpenedWindowLimit in all)
  };

  // Events.
  struct HotKeyPressed {
    std::uint64_t grab = 0;
    PressHandOff handOff;
  };
  struct HotKeyReleased {
    std::uint64_t grab = 0;
  };
  struct KeyTyped {
    TypedKey key;
    // For a hot key (key.hotKey): what its press does with the keys typed after it.
    PressHandOff handOff;
  };
  struct WindowTookKeys {
    unsigned long window = 0;
  };
  // The deadline set last has passed; `stillDown` are the hot keys of `down()` whose key the
  // keyboard reports down now.
  struct DeadlinePassed {
    std::set<std::uint64_t> stillDown;
    // In awaitingWindow: the keyboard focus is in no window of the pressed application (nor of one
    // it opened), so the keys typed for it are withheld rather than typed where the focus is.
    bool keyboardElsewhere = false;
    // The process whose window has the keyboard focus now (0: none known), for the keys typed
    // there during a press (TypedKey::aimedAt).
    pid_t focus = 0;
  };
  // The press's hold has lasted kPressHoldLimit (set by SetHoldLimit at its start), whatever it
  // still waits for; or, for a press that ran out then, kRanOutCloseLimit more.
  struct HoldLimitPassed {
    pid_t focus = 0;  // as for DeadlinePassed
  };
  // The press has had kQuickPress since it started: a hot key typed from now on gives it up at
  // once unless it has taken its last step (SetQuickLimit).
  struct QuickPressOver {};
  // The grabber is going away.
  struct Stopped {};
  // A row was chosen: press `press` starts, and what the person types waits for its end.
  struct PressStarted {
    std::uint64_t press = 0;
  };
  // Keys that reached the panel after the Return that hid it, before the hold began: typed
  // before the ones held since.
  struct StrayKeys {
    std::vector<TypedKey> keys;
  };
  // Press `press` types keys of its own (the item's shortcut) while the person's stay held.
  struct PressTypes {
    std::uint64_t press = 0;
    std::vector<TypedKey> keys;
  };
  // Press `press` ended: what was held goes where the keyboard is now, or, once pressed, where
  // a window the item opened gets it.
  struct PressEnded {
    std::uint64_t press = 0;
    PressOutcome outcome = PressOutcome::refused;
    // The keyboard focus is in no window of the pressed application (the person moved on, or it
    // never came back): keys typed for it are withheld rather than typed there.
    bool keyboardElsewhere = false;
    pid_t focus = 0;  // as for DeadlinePassed
  };
  // The owner of press `press` takes its last step now (its Return, shortcut or action): a hot key
  // typed from now on lets it finish, and acts once it has ended.
  struct LastStep {
    std::uint64_t press = 0;
  };
  // While a press holds: the window manager lists a client window of the pressed application
  // that it did not list when the press started (a window the item opened).
  struct WindowListed {
    unsigned long window = 0;
  };
  // While a press holds: the window manager names `window` active (0: none).
  struct WindowActivated {
    unsigned long window = 0;
  };
  // While a press holds: a client created a window the window manager will manage. Its process
  // is not known yet, but a window the item opens may be on its way before it is listed (on a
  // loaded machine, well past kOpenedWindowGrace).
  struct WindowCreated {};
  // The owner of press `press` waits for the keyboard to be back with the pressed application
  // (the panel hid and asked the window manager to give it back), for at most kFocusReturnLimit.
  struct KeyboardAwaited {
    std::uint64_t press = 0;
  };
  // While the keyboard is awaited: X's keyboard focus is in a window of the pressed application.
  struct KeyboardBack {};
  // The owner of press `press` waits for Return and the modifiers to be up on every keyboard (a
  // menu ignores Return with a modifier down), for at most kKeysUpWait: keys of a keyboard the
  // press does not hold (XTest's, for tavrel-cli the one the command was typed on before the hold).
  struct KeysUpAwaited {
    std::uint64_t press = 0;
  };
  // While keys up are awaited: none of Return and the modifiers is down.
  struct KeysUp {};
  // While a press holds: the person pressed a button of a held pointer (not a wheel step). The
  // click itself goes nowhere, as a click that closes an open menu does not.
  struct PointerPressed {};
  using Event =
      std::variant<HotKeyPressed, HotKeyReleased, KeyTyped, WindowTookKeys, DeadlinePassed,
                   HoldLimitPassed, Stopped, PressStarted, StrayKeys, PressTypes, PressEnded,
                   WindowListed, WindowActivated, WindowCreated, KeyboardAwaited, KeyboardBack,
                   KeysUpAwaited, KeysUp, QuickPressOver, LastStep, PointerPressed>;

  // Actions, performed in order.
  struct GrabKeyboard {};  // at the time of the press being handled
  struct UngrabKeyboard {};
  // The person's keyboards and pointers (the physical devices behind the core ones), so that the
  // application keeps the keyboard focus and its menus can take the keyboard and the pointer, and
  // nothing the person does reaches the menus a press opens (a pointer moving over a menu moves its
  // highlight, which Return would then run).
  struct HoldKeyboards {};
  struct ReleaseKeyboards {};
  struct FocusWindow {
    unsigned long window = 0;
  };
  // Lets the keyboard that the press froze go on.
  struct Thaw {};
  // To a window of this process (its toolkit reads synthetic key events).
  struct SendToWindow {
    unsigned long window = 0;
    std::vector<TypedKey> keys;
  };
  // Typed again through the server, after the keyboard is let go, to wherever the focus is.
  struct Replay {
    std::vector<TypedKey> keys;
  };
  struct Notify {
    std::uint64_t grab = 0;
    bool pressed = true;
    // A hot key a press's hold kept, acted on now: the window in front is read now, not at its
    // key's event.
    bool late = false;
  };
  // Sets the one deadline (nothing: none).
  struct SetDeadline {
    std::optional<std::chrono::milliseconds> after;
  };
  // Sets (or clears) the bound of a press's hold as a whole, apart from the one deadline, which
  // its waits use: HoldLimitPassed when it passes.
  struct SetHoldLimit {
    std::optional<std::chrono::milliseconds> after;
  };
  // The person moved on from press `press` (a hot key before its last step): it takes no further
  // step (PressSession::personMovedOn).
  struct MovedOn {
    std::uint64_t press = 0;
  };
  // The hold of press `press` reached its limit before its last step: it takes no further step
  // and closes what it opened while the keys stay held (PressSession::holdRanOut).
  struct RanOut {
    std::uint64_t press = 0;
  };
  // Sets (or clears) the end of a press's first kQuickPress: QuickPressOver when it passes.
  struct SetQuickLimit {
    std::optional<std::chrono::milliseconds> after;
  };
  // Says why the keyboard went back before its owner let it go, for the log.
  struct Log {
    std::string text;
    // Only for the log's debug level: what it says costs the person nothing.
    bool detail = false;
  };
  // The held keys are dropped, not typed anywhere: `presses` of them were presses of keys other
  // than modifiers (the press's owner tells the person).
  struct Withhold {
    std::uint64_t press = 0;
    std::size_t presses = 0;
  };
  // Starts (or stops) hearing of focus changes in the pressed application's client windows, the
  // ones listed now and those listed later: each may bring KeyboardBack.
  struct WatchFocus {
    bool on = true;
  };
  // The owner of press `press` learns whether the keyboard came back (false: the limit passed, or
  // the press ended or gave way to a newer one first).
  struct AnswerKeyboardBack {
    std::uint64_t press = 0;
    bool back = false;
  };
  // Starts (or stops) hearing of every key released on any keyboard (raw events on the root
  // window, which no grab holds back): each may bring KeysUp.
  struct WatchKeys {
    bool on = true;
  };
  // The owner of press `press` learns whether Return and the modifiers went up (false: the limit
  // passed, or the press ended or gave way to a newer one first).
  struct AnswerKeysUp {
    std::uint64_t press = 0;
    bool up = false;
  };
  using Action = std::variant<GrabKeyboard, UngrabKeyboard, HoldKeyboards, ReleaseKeyboards,
                              FocusWindow, Thaw, SendToWindow, Replay, Notify, SetDeadline,
                              SetHoldLimit, SetQuickLimit, Log, Withhold, MovedOn, RanOut,
                              WatchFocus, AnswerKeyboardBack, WatchKeys, AnswerKeysUp>;

  std::vector<Action> handle(const Event& event);

  Phase phase() const { return phase_; }
  // What the owner of the press waits for before it presses, in `pressing`, one wait at a time: the
  // one deadline is then the wait's limit, and the hold's own limit starts after it.
  enum class Wait {
    none,
    keyboardBack,  // KeyboardAwaited, for at most kFocusReturnLimit
    keysUp,        // KeysUpAwaited, for at most kKeysUpWait
  };
  Wait waiting() const { return wait_; }
  // Whether press `press` may type keys of its own now (PressTypes): only while its hold keeps the
  // person's keys, so that theirs follow its own.
  bool typesFor(std::uint64_t press) const {
    return phase_ == Phase::pressing && press_ == press && !givenUp_ && !ranOut_;
  }
  // The press that holds the keys now (0: none).
  std::uint64_t press() const { return press_; }
  // The hot keys down now (a press seen, its release not yet).
  const std::set<std::uint64_t>& down() const { return down_; }

  // The keys of a replay: typed again in order, without releases of keys pressed before the hold
  // (the keyboard already has them up) and without presses of modifiers that are still down (the
  // keyboard already has them down); any other key still down is released at once, so that the
  // replaying device never keeps a key down that the person lets go on another.
  static std::vector<TypedKey> replayable(const std::vector<TypedKey>& keys);

  // Of the modifier keys `down` now, those a replay of `keys` lets go first: the ones some key
  // was typed without. One that every key was typed with stays down, since the person may still
  // hold it for what they type next (Ctrl held on for a second Ctrl+C).
  static std::set<unsigned> modifiersToLetGo(const std::vector<TypedKey>& keys,
                                             const ModifierKeys& modifiers,
                                             const std::set<unsigned>& down);
  // The events that type `keys` (a replay) again with the modifiers recorded in each: before each
  // press, modifier keys are pressed or let go until the server's state is the recorded one, and
  // every modifier key the replay pressed is up at its end. The modifier keys that were down
  // before the replay have been let go already: `released` went up (one of them is pressed again
  // for a key typed with it), `stuck` stayed down (no keyboard let it go: a key typed now has its
  // modifiers whatever is done). A modifier key event among `keys` is left out: the recorded
  // state of each key says what the modifiers were.
  static std::vector<FakeKey> typedAgain(const std::vector<TypedKey>& keys,
                                         const ModifierKeys& modifiers,
                                         const std::set<unsigned>& released,
                                         const std::set<unsigned>& stuck);

 private:
  struct Out;
  void onPress(const HotKeyPressed& e, Out& out, bool late = false);
  void onRelease(const HotKeyReleased& e, Out& out);
  void onKey(const KeyTyped& e, Out& out);
  void onWindowTookKeys(unsigned long window, Out& out);
  void onDeadline(const DeadlinePassed& e, Out& out);
  void onStopped(Out& out);
  void onPressStarted(std::uint64_t press, Out& out);
  void onStrayKeys(const std::vector<TypedKey>& keys, Out& out);
  void onPressTypes(const PressTypes& e, Out& out);
  void onPressEnded(const PressEnded& e, Out& out);
  void onWindowListed(unsigned long window, Out& out);
  void onWindowActivated(unsigned long window, Out& out);
  void onAwaited(Wait what, std::uint64_t press, Out& out);
  // Ends the owner's wait, if one is on, answering `yes` to it.
  void stopWaiting(bool yes, Out& out);
  // The actions that start or stop hearing of what `what` waits for, and that answer it.
  static void watch(Wait what, bool on, Out& out);
  static void answer(Wait what, std::uint64_t press, bool yes, Out& out);
  // Whether the window the manager names active is one the press opened.
  bool openedWindowIsActive() const;
  // Whether a window the press opened may still come: one was listed or created since it started.
  bool windowOnItsWay() const { return !opened_.empty() || created_; }
  // Lets the person's keyboards go and types what they held, or, with `withhold`, drops it; a key
  // typed where the focus was elsewhere (TypedKey::aimedAt) goes there when `focus` is that
  // process, and is dropped otherwise. A hot key among them is acted on after the keys before it,
  // and the keys after it follow it as keys typed after a hot key's press do.
  void endPress(Out& out, bool withhold = false, pid_t focus = 0);
  // The person typed a hot key during the press (held, or the mark of one acted on), or clicked:
  // a press that has taken its last step finishes first; one that has not is given up, at once or
  // at the end of its first kQuickPress.
  void onHotKeyDuringPress(Out& out);
  // Gives the press up for the hot key typed (or the click): the press takes no further step and
  // a hot key held with the keys acts now. The keyboards stay held until the press has ended (menus
  // it left open would take what the person types next): then what was typed for it is withheld,
  // and what was typed after the hot key waits for its panel.
  void giveUp(Out& out);
  // Gives the queued keys back to the application.
  void replayQueue(Out& out);
  // Releases of hot keys the keyboard no longer has down: they went elsewhere.
  void releaseLost(const std::set<std::uint64_t>& stillDown, Out& out);

  Phase phase_ = Phase::idle;
  std::set<std::uint64_t> down_;
  std::vector<TypedKey> queue_;
  // The window that took the keys last; none: they went back to the application. Keys the server
  // sent before it let the keyboard go arrive after the hand-off and follow the others there.
  std::optional<unsigned long> target_;
  std::uint64_t press_ = 0;
  // How many keys at the queue's front are stray keys (typed before the hold).
  std::size_t strays_ = 0;
  // Since the press started: the windows it opened, the window named active last, and whether a
  // window was created at all.
  std::set<unsigned long> opened_;
  std::optional<unsigned long> active_;
  bool created_ = false;
  // In awaitingWindow: kOpenedWindowGrace has passed (or a window was on its way before the press
  // ended), so the deadline set is the end of kOpenedWindowLimit.
  bool graceOver_ = false;
  Wait wait_ = Wait::none;
  // Of the press holding the keys: it has taken its last step; it is still in its first
  // kQuickPress; a hot key typed during it waits for the end of that quick time to give it up; it
  // was given up; its hold reached kPressHoldLimit before its last step (RanOut).
  bool lastStep_ = false;
  bool quick_ = false;
  bool giveUpPending_ = false;
  bool givenUp_ = false;
  bool ranOut_ = false;
  // What the presses of the hot keys held in the queue do with the keys after them.
  std::map<std::uint64_t, PressHandOff> heldHotKeys_;
};

}  // namespace platform::x11
