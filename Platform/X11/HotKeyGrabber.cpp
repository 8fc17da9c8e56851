#include "Platform/X11/HotKeyGrabber.h"

#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/Overloaded.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/EventThread.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/PressTurn.h"

namespace platform::x11 {

namespace {

const Logger& logger() {
  static const Logger l(logs::hotKeys);
  return l;
}

using HandOff = KeyboardHandOff;

// The person's keyboards (`use` XISlaveKeyboard) or pointers (XISlavePointer): the physical devices
// behind the core ones. XTest's devices are not theirs: Tavrel types through one of them (and so
// may a screen keyboard).
std::vector<int> personsDevices(Connection& c, int use) {
  std::vector<int> out;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(c.display(), XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use != use || !device.enabled) continue;
    if (!isXTestDevice(c, device.deviceid)) out.push_back(device.deviceid);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return out;
}

}  // namespace

// The X side of KeyboardHandOff: turns what arrives on the connection into its events and
// performs its actions, all on the grabber's thread.
struct HotKeyGrabber::State {
  Listener listener;
  ModifierMasks masks;
  std::set<KeyCode> modifiers;
  bool detectableAutoRepeat = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, KeyGrab> grabs;
  std::map<std::uint64_t, PressHandOff> handOffs;
  EventThread* thread = nullptr;
  // Guards `thread` for the presses' owners, which may outlive the grabber (at exit).
  std::mutex threadMutex;
  HandOff handOff;
  std::uint64_t nextPress = 1;
  // XInput 2's opcode (2.1 or later), and the person's keyboards and pointers held for a press.
  std::optional<int> xiOpcode;
  std::vector<std::pair<int, XDevice*>> heldDevices;
  std::set<int> heldPointers;
  // The keys pressed on a held keyboard since the hold began.
  std::set<unsigned> pressedWhileHeld;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The bound of a press's hold as a whole (HandOff::SetHoldLimit).
  std::optional<std::chrono::steady_clock::time_point> holdDeadline;
  // The end of a press's first kQuickPress (HandOff::SetQuickLimit).
  std::optional<std::chrono::steady_clock::time_point> quickDeadline;
  // Hot keys pressed on a held keyboard whose release has not come yet: that release is theirs.
  std::set<std::uint64_t> heldHotKeysDown;
  std::atomic<std::uint64_t> handBacks{0};
  // Presses of a grabbed key so far, and the latest press whose held keys were let go (withheld)
  // or that the person moved on from (HandOff::MovedOn): a press's session tells from them that the
  // person pressed a hot key after the press began and it gave way (PressSession::personMovedOn).
  std::atomic<std::uint64_t> hotKeyPresses{0};
  std::atomic<std::uint64_t> letGo{0};
  // The latest press whose hold reached its limit before its last step (HandOff::RanOut).
  std::atomic<std::uint64_t> ranOut{0};
  // The latest press given up for a hot key or a click before its last step (HandOff::MovedOn).
  std::atomic<std::uint64_t> movedOn{0};
  // The active window's process at the last press of a grabbed key.
  std::optional<pid_t> activeAtPress;
  // The keys each press withheld (HandOff::Withhold), until its owner ends it.
  std::map<std::uint64_t, std::size_t> withheld;
  // The pressed application, and every client window listed since its press started (those
  // listed then included): a window listed later and its own is one the press opened.
  std::optional<pid_t> pressPid;
  std::set<Window> listed;
  // While the keyboard is awaited (HandOff::WatchFocus): the pressed application's client windows
  // whose focus changes this connection selected.
  std::set<Window> focusWatched;
  // Who waits for what before a press (Press::whenKeyboardBack, whenKeysUp), by wait and press.
  std::map<std::pair<HandOff::Wait, std::uint64_t>, std::vector<std::function<void(bool)>>> waiters;
  // Who waits for the keys an ended press held to go (Press::whenKeysGone), by press.
  std::map<std::uint64_t, std::vector<std::function<void(std::size_t)>>> keysGoneWaiters;
  // Whether a press holds the person's keys (the machine is pressing or awaiting its window),
  // for whoever waits for them to go (waitForHeldKeys).
  std::mutex heldMutex;
  std::condition_variable heldChanged;
  bool pressHolds = false;

  // The display's press turn (PressTurn.h), one press of this process at a time holding it and
  // the others waiting for it in the order they came: a press is started on the machine only once
  // it has the turn, and gives it back once it has ended and no longer holds the person's keys.
  struct Turn {
    enum class Stage { waiting, held, ended } stage = Stage::waiting;
    pid_t pid = 0;
    std::chrono::steady_clock::time_point until;  // waited for no longer than this
    std::vector<std::function<void(bool)>> answers;
  };
  std::map<std::uint64_t, Turn> turns;
  Window turnOwner = 0;  // this connection's window that owns the turn
  std::optional<std::uint64_t> turnHolder;
  std::optional<std::chrono::steady_clock::time_point> turnRetry;

  // Holds the server (nested: the outermost one lets it go) so that no other client's request is
  // served meanwhile.
  int serverGrabs = 0;
  class ServerGrab {
   public:
    ServerGrab(State& state, Display* d) : state_(state), d_(d) {
      if (state_.serverGrabs++ == 0) XGrabServer(d_);
    }
    ~ServerGrab() {
      if (--state_.serverGrabs == 0) {
        XUngrabServer(d_);
        XFlush(d_);
      }
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

   private:
    State& state_;
    Display* d_;
  };

  void run(Connection& c, const HandOff::Event& event, Time time) {
    const HandOff::Phase before = handOff.phase();
    const std::vector<HandOff::Action> actions = handOff.handle(event);
    // Keys the server sent before it let the keyboard go are handled (sent on to the window that
    // took the others) before it serves another client: a key typed through XTest right after the
    // ungrab would otherwise reach that window before them.
    const bool letsGo = std::any_of(actions.begin(), actions.end(), [](const auto& a) {
      return std::holds_alternative<HandOff::UngrabKeyboard>(a) ||
             std::holds_alternative<HandOff::ReleaseKeyboards>(a);
    });
    std::optional<ServerGrab> grab;
    if (letsGo) grab.emplace(*this, c.display());
    for (const HandOff::Action& action : actions) perform(c, action, time);
    answerKeysGone();
    if (letsGo) {
      XSync(c.display(), False);
      while (XPending(c.display()) > 0) {
        XEvent e;
        XNextEvent(c.display(), &e);
        onEvent(c, e);
      }
    }
    grab.reset();
    XFlush(c.display());
    if (handOff.phase() == before) return;
    giveBackTurnWhenDone(c);
    const bool holds = holdsForPress();
    bool held = false;
    {
      std::lock_guard lock(heldMutex);
      held = std::exchange(pressHolds, holds);
    }
    heldChanged.notify_all();
    if (holds != held) {
      XSelectInput(c.display(), c.root(), rootEvents(holds));
      XFlush(c.display());
    }
    if (Logger::debugEnabled())
      logger().debug(std::string("hot key: the keyboard's hand-off ") + name(before) + " -> " +
                     name(handOff.phase()));
  }

  // The root window's events: the window manager's properties, and, while a press holds, the
  // windows created on it (selected only then: that mask brings every change of every window).
  static long rootEvents(bool pressHolds) {
    return PropertyChangeMask | (pressHolds ? SubstructureNotifyMask : 0);
  }

  bool holdsForPress() const {
    return handOff.phase() == HandOff::Phase::pressing ||
           handOff.phase() == HandOff::Phase::awaitingWindow;
  }

  // The window manager's client list and active window while a press holds, as the machine's
  // events: a window the press opened is waited for until it has the keyboard.
  void onRootProperty(Connection& c, const XPropertyEvent& e) {
    if (e.window != c.root() || !holdsForPress()) return;
    if (e.atom == c.atom("_NET_CLIENT_LIST")) {
      if (!pressPid) return;
      for (const Window w : clientList(c)) {
        if (!listed.insert(w).second || windowPid(c, w) != pressPid) continue;
        if (handOff.waiting() == HandOff::Wait::keyboardBack) watchFocusOf(c, w);
        run(c, HandOff::WindowListed{w}, CurrentTime);
      }
      lookForKeyboard(c);
    } else if (e.atom == c.atom("_NET_ACTIVE_WINDOW")) {
      run(c, HandOff::WindowActivated{activeWindow(c).value_or(0)}, CurrentTime);
      lookForKeyboard(c);
    }
  }

  // While the keyboard is awaited: whether it is back with the pressed application now (the rule,
  // keyboardIsWith), as the machine's KeyboardBack. Looked at once the focus changes are selected
  // (the focus may be back already) and at each change heard of since.
  void lookForKeyboard(Connection& c) {
    if (handOff.waiting() == HandOff::Wait::keyboardBack && pressPid &&
        keyboardIsWith(c, *pressPid))
      run(c, HandOff::KeyboardBack{}, CurrentTime);
  }

  // While keys up are awaited: whether Return and the modifiers are all up now, as the machine's
  // KeysUp. Looked at once the releases are selected and at each release since.
  void lookForKeysUp(Connection& c) {
    if (handOff.waiting() == HandOff::Wait::keysUp && !returnOrModifierDown(c))
      run(c, HandOff::KeysUp{}, CurrentTime);
  }

  // Raw releases of the master keyboards on the root window: every key let go on any keyboard,
  // held by a grab or not, once. Off: nothing, so no key costs the server an event meanwhile.
  void watchKeys(Connection& c, bool on) const {
    if (!xiOpcode) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(c.display(), c.root(), &mask, 1);
  }

  // X reports no focus change on the root window, and the window manager may name the application
  // active all along (it did while the panel was up): the application's own client windows say
  // when the focus comes into them, FocusIn reaching each as the focus window or as its ancestor.
  // A window of another client: only this connection's mask on it changes.
  void watchFocus(Connection& c, bool on) {
    Display* d = c.display();
    ErrorTrap trap(d);  // a window may have gone
    if (on) {
      for (const Window w : listed)
        if (pressPid && windowPid(c, w) == pressPid) watchFocusOf(c, w);
    } else {
      for (const Window w : focusWatched) XSelectInput(d, w, NoEventMask);
      focusWatched.clear();
    }
    trap.sync();
  }

  void watchFocusOf(Connection& c, Window w) {
    if (focusWatched.insert(w).second) XSelectInput(c.display(), w, FocusChangeMask);
  }

  // Whoever waits for `what` before press `press` gets the machine's answer.
  void answerWaiters(HandOff::Wait what, std::uint64_t press, bool yes) {
    auto it = waiters.find({what, press});
    if (it == waiters.end()) return;
    const std::vector<std::function<void(bool)>> answered = std::move(it->second);
    waiters.erase(it);
    logger().debug(std::string("keyboard: press ") + std::to_string(press) +
                   (what == HandOff::Wait::keyboardBack ? " keyboard back: " : " keys up: ") +
                   (yes ? "yes" : "no"));
    for (const auto& waiter : answered) waiter(yes);
  }

  // Whether press `press` still holds the person's keys.
  bool holdsKeysOf(std::uint64_t press) const {
    return holdsForPress() && handOff.press() == press;
  }

  // Whoever waits for the keys of a press that no longer holds them learns how many it withheld.
  // A press a newer one took the hold over withheld none: its keys wait for the newer one.
  void answerKeysGone() {
    for (auto it = keysGoneWaiters.begin(); it != keysGoneWaiters.end();) {
      if (holdsKeysOf(it->first)) {
        ++it;
        continue;
      }
      std::size_t count = 0;
      if (auto w = withheld.find(it->first); w != withheld.end()) {
        count = w->second;
        withheld.erase(w);
      }
      const std::vector<std::function<void(std::size_t)>> answered = std::move(it->second);
      it = keysGoneWaiters.erase(it);
      for (const auto& waiter : answered) waiter(count);
    }
  }

  // Registers `answer` for `what` before press `press` and tells the machine, then looks once (it
  // may be so already).
  void await(Connection& c, HandOff::Wait what, std::uint64_t press,
             std::function<void(bool)> answer) {
    waiters[{what, press}].push_back(std::move(answer));
    if (what == HandOff::Wait::keyboardBack) {
      run(c, HandOff::KeyboardAwaited{press}, CurrentTime);
      lookForKeyboard(c);
    } else {
      run(c, HandOff::KeysUpAwaited{press}, CurrentTime);
      lookForKeysUp(c);
    }
  }

  static const char* name(HandOff::Phase phase) {
    switch (phase) {
      case HandOff::Phase::idle:
        return "idle";
      case HandOff::Phase::pressed:
        return "pressed";
      case HandOff::Phase::holding:
        return "holding";
      case HandOff::Phase::passing:
        return "passing";
      case HandOff::Phase::pressing:
        return "pressing";
      case HandOff::Phase::awaitingWindow:
        return "awaitingWindow";
    }
    return "?";
  }

  // One lambda per action: an action added without one does not compile.
  void perform(Connection& c, const HandOff::Action& action, Time time) {
    Display* d = c.display();
    std::visit(Overloaded{
                   [&](const HandOff::GrabKeyboard&) {
                     // The press froze the keyboard (the key grabs are synchronous): what is typed
                     // after it waits in the server until the whole keyboard is ours, then comes
                     // here. Said held before it is asked for: a press's close never takes this
                     // grab for its menus'.
                     setKeyboardHeldHere(true);
                     const int status =
                         XGrabKeyboard(d, c.root(), False, GrabModeAsync, GrabModeAsync, time);
                     if (status != GrabSuccess) {
                       setKeyboardHeldHere(false);
                       logger().debug("hot key: the keyboard could not be held (grab status " +
                                      std::to_string(status) + ")");
                     }
                   },
                   [&](const HandOff::UngrabKeyboard&) {
                     XUngrabKeyboard(d, CurrentTime);
                     XSync(d, False);
                     setKeyboardHeldHere(false);
                   },
                   [&](const HandOff::HoldKeyboards&) { holdKeyboards(c); },
                   [&](const HandOff::ReleaseKeyboards&) { releaseKeyboards(c); },
                   [&](const HandOff::Log& a) {
                     if (a.detail)
                       logger().debug("keyboard: " + a.text);
                     else
                       logger().notice("keyboard: " + a.text);
                   },
                   [&](const HandOff::FocusWindow& a) {
                     // Before the keyboard goes on, so the next key is the window's.
                     handBacks.fetch_add(1);
                     ErrorTrap trap(d);
                     XSetInputFocus(d, a.window, RevertToParent, time);
                     if (trap.sync() != Success)
                       logger().debug("hot key: the window to focus has gone");
                   },
                   [&](const HandOff::Thaw&) { XAllowEvents(d, AsyncKeyboard, CurrentTime); },
                   [&](const HandOff::SendToWindow& a) {
                     ErrorTrap trap(d);
                     for (const TypedKey& key : a.keys) send(c, a.window, key);
                     trap.sync();
                   },
                   [&](const HandOff::Replay& a) {
                     // Counts only: the keys themselves may be a password.
                     logger().debug("keyboard: " + std::to_string(a.keys.size()) +
                                    " key events typed again");
                     replay(c, a.keys);
                   },
                   [&](const HandOff::Notify& a) {
                     if (a.pressed) ++hotKeyPresses;
                     logger().debug(std::string("hot key: ") + (a.pressed ? "press" : "release") +
                                    " of grab " + std::to_string(a.grab));
                     if (a.late) {
                       const auto active = activeWindow(c);
                       activeAtPress = active ? windowPid(c, *active) : std::nullopt;
                     }
                     if (listener)
                       listener(a.grab, a.pressed ? Phase::pressed : Phase::released,
                                a.pressed ? activeAtPress : std::nullopt);
                   },
                   [&](const HandOff::Withhold& a) {
                     // Counts only, as for a replay; none withheld is no news.
                     const std::string text = "keyboard: " + std::to_string(a.presses) +
                                              " keys typed during the press withheld";
                     if (a.presses > 0)
                       logger().notice(text);
                     else
                       logger().debug(text);
                     withheld[a.press] = a.presses;
                     if (a.press > letGo.load()) letGo.store(a.press);
                   },
                   [&](const HandOff::MovedOn& a) {
                     if (a.press > letGo.load()) letGo.store(a.press);
                     if (a.press > movedOn.load()) movedOn.store(a.press);
                   },
                   [&](const HandOff::RanOut& a) {
                     if (a.press > ranOut.load()) ranOut.store(a.press);
                   },
                   [&](const HandOff::WatchFocus& a) { watchFocus(c, a.on); },
                   [&](const HandOff::AnswerKeyboardBack& a) {
                     answerWaiters(HandOff::Wait::keyboardBack, a.press, a.back);
                   },
                   [&](const HandOff::WatchKeys& a) { watchKeys(c, a.on); },
                   [&](const HandOff::AnswerKeysUp& a) {
                     answerWaiters(HandOff::Wait::keysUp, a.press, a.up);
                   },
                   [&](const HandOff::SetDeadline& a) {
                     deadline.reset();
                     if (a.after) deadline = std::chrono::steady_clock::now() + *a.after;
                     wakeAtNextDeadline();
                   },
                   [&](const HandOff::SetHoldLimit& a) {
                     holdDeadline.reset();
                     if (a.after) holdDeadline = std::chrono::steady_clock::now() + *a.after;
                     wakeAtNextDeadline();
                   },
                   [&](const HandOff::SetQuickLimit& a) {
                     quickDeadline.reset();
                     if (a.after) quickDeadline = std::chrono::steady_clock::now() + *a.after;
                     wakeAtNextDeadline();
                   },
               },
               action);
  }

  void wakeAtNextDeadline() {
    auto next = deadline;
    if (holdDeadline && (!next || *holdDeadline < *next)) next = holdDeadline;
    if (quickDeadline && (!next || *quickDeadline < *next)) next = quickDeadline;
    if (turnRetry && (!next || *turnRetry < *next)) next = turnRetry;
    thread->wakeAt(next);
  }

  // Tells whoever waits for press `id`'s turn; a press without one is forgotten.
  void answerTurn(std::uint64_t id, bool got) {
    auto it = turns.find(id);
    if (it == turns.end()) return;
    const std::vector<std::function<void(bool)>> answers = std::move(it->second.answers);
    it->second.answers.clear();
    if (!got) turns.erase(it);
    for (const auto& answer : answers) answer(got);
  }

  // Gives the turn to the press that waited longest, when nobody holds it; a press that waited
  // its time is told it has none. While another client holds it, looks again in kPressTurnRetry.
  void passTurn(Connection& c) {
    turnRetry.reset();
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::uint64_t, bool>> decided;
    for (auto& [id, turn] : turns) {
      if (turn.stage != Turn::Stage::waiting) continue;
      if (!turnHolder && tryTakePressTurn(c, turnOwner)) {
        turnHolder = id;
        turn.stage = Turn::Stage::held;
        decided.emplace_back(id, true);
      } else if (now >= turn.until) {
        logger().debug("keyboard: press " + std::to_string(id) +
                       " found another press under way on the display");
        decided.emplace_back(id, false);
      } else if (!turnHolder) {
        turnRetry = std::min(now + kPressTurnRetry, turn.until);
      } else if (!turnRetry || turn.until < *turnRetry) {
        turnRetry = turn.until;
      }
    }
    wakeAtNextDeadline();
    for (const auto& [id, got] : decided) {
      if (got) beginPress(c, id, turns.at(id).pid);
      answerTurn(id, got);
    }
    holdForWaitingPress(c);
  }

  // A press that waits for its turn while no press of this program holds the person's keys holds
  // them from now on: what they type meanwhile was typed for it, and is typed after it. (While a
  // press of another program holds them, that one has them.)
  void holdForWaitingPress(Connection& c) {
    if (handOff.phase() != HandOff::Phase::idle) return;
    for (const auto& [id, turn] : turns) {
      if (turn.stage != Turn::Stage::waiting) continue;
      beginPress(c, id, turn.pid);
      return;
    }
  }

  // The press that holds the turn has ended and no longer holds the person's keys: the next one
  // may go.
  void giveBackTurnWhenDone(Connection& c) {
    if (!turnHolder || holdsKeysOf(*turnHolder)) return;
    auto it = turns.find(*turnHolder);
    if (it != turns.end() && it->second.stage != Turn::Stage::ended) return;
    if (it != turns.end()) turns.erase(it);
    turnHolder.reset();
    giveBackPressTurn(c, turnOwner);
    passTurn(c);
  }

  // The press has the turn: the machine holds the person's keyboards for it from now on.
  void beginPress(Connection& c, std::uint64_t id, pid_t pid) {
    // What an earlier press withheld after its owner had ended it is nobody's any more.
    withheld.clear();
    pressPid = pid > 0 ? std::optional(pid) : std::nullopt;
    const std::vector<Window> windows = pid > 0 ? clientList(c) : std::vector<Window>{};
    listed = std::set<Window>(windows.begin(), windows.end());
    run(c, HandOff::PressStarted{id}, CurrentTime);
  }

  // Whether the keyboard focus is in none of the pressed application's windows (unknown
  // application: not said).
  bool keyboardElsewhere(Connection& c) const { return pressPid && !keyboardIsWith(c, *pressPid); }

  // While a press holds the keys: the process whose window has the keyboard focus, for the keys
  // typed there (TypedKey::aimedAt); 0 when it is none known.
  pid_t focusOfHeldKeys(Connection& c) const { return holdsForPress() ? keyboardFocusPid(c) : 0; }

  // The process a key typed now during a press was typed for, when not the press: the focus is in
  // a window of another application than the pressed one and this program (whose panel hands the
  // keyboard back to the application as it hides). 0: the press's, also while the window manager
  // holds the focus itself between two windows (the panel gone, the application's not yet back).
  pid_t aimedAt(Connection& c) const {
    if (!holdsForPress() || !pressPid) return 0;
    const pid_t focus = keyboardFocusPid(c);
    if (focus == 0 || focus == *pressPid || focus == getpid()) return 0;
    return listsWindowOf(c, focus) ? focus : 0;
  }

  // Types the keys again, each with the modifiers it was typed with, not those held now (the hot
  // key's own, most often, let go a moment later). A modifier held now that every key was typed
  // with stays down: the person still holds it for what they type next. Under a server grab: no
  // other client's keys come between reading the keyboard and typing.
  void replay(Connection& c, const std::vector<TypedKey>& keys) {
    Display* d = c.display();
    const ModifierKeys modifierKeys = readModifierKeys(c);
    ServerGrab grab(*this, d);
    char before[32] = {};
    XQueryKeymap(d, before);
    // A key the replay presses that the core keyboard still has down would be swallowed as
    // pressed already: its release went to a press's hold, or another device holds it.
    std::set<unsigned> pressedAgain;
    for (const TypedKey& key : keys)
      if (key.press && !key.modifier && isDown(before, key.keycode))
        pressedAgain.insert(key.keycode);
    for (unsigned code : pressedAgain) letGoInCoreKeyboard(d, code);
    std::set<unsigned> down;
    for (unsigned code = 8; code < 256; ++code)
      if (isDown(before, code) && modifierKeys.maskOf(code) != 0) down.insert(code);
    const std::set<unsigned> letGo = HandOff::modifiersToLetGo(keys, modifierKeys, down);
    std::set<unsigned> kept;
    std::ranges::set_difference(down, letGo, std::inserter(kept, kept.end()));
    if (!letGo.empty()) releaseOnEveryKeyboard(d, letGo);
    char after[32] = {};
    XQueryKeymap(d, after);
    std::set<unsigned> released, stuck = kept;
    for (unsigned code : letGo) (isDown(after, code) ? stuck : released).insert(code);
    for (const FakeKey& key : HandOff::typedAgain(keys, modifierKeys, released, stuck))
      XTestFakeKeyEvent(d, key.keycode, key.press ? True : False, CurrentTime);
  }

  // XTest lets a key go only on a device that holds it (the keyboard the person holds it on, or
  // XTest's own), so each keyboard is asked; one that has the key up ignores it. The key is not
  // pressed again afterwards: its later release on the keyboard is ignored the same way, and an
  // application that saw it pressed again and let go would take that for a tap of the key (Alt
  // alone opens the menu bar in many applications). A keyboard a press holds is left alone: its
  // keys are not the core keyboard's meanwhile, and closing it would end the hold.
  void releaseOnEveryKeyboard(Display* d, const std::set<unsigned>& codes) const {
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(d, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].use != IsXExtensionKeyboard ||
          std::ranges::any_of(heldDevices, [&](const auto& held) {
            return held.first == static_cast<int>(devices[i].id);
          }))
        continue;
      ErrorTrap trap(d);
      if (XDevice* device = XOpenDevice(d, devices[i].id)) {
        for (unsigned code : codes)
          XTestFakeDeviceKeyEvent(d, device, code, False, nullptr, 0, CurrentTime);
        XCloseDevice(d, device);
      }
      if (trap.sync() != Success) logger().debug("hot key: a keyboard could not be let go");
    }
    if (devices) XFreeDeviceList(devices);
  }

  ModifierKeys readModifierKeys(Connection& c) const {
    ModifierKeys out;
    out.held = (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
               ~masks.numLock;
    XModifierKeymap* map = XGetModifierMapping(c.display());
    if (!map) return out;
    for (int bit = 0; bit < 8; ++bit) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[bit * map->max_keypermod + i];
        if (code != 0) out.byBit[bit].push_back(code);
      }
    }
    XFreeModifiermap(map);
    return out;
  }

  static bool isDown(const char (&keys)[32], unsigned code) {
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

  static void send(Connection& c, Window window, const TypedKey& key) {
    if (window == 0 || window == PointerRoot) return;
    XEvent e{};
    e.xkey.type = key.press ? KeyPress : KeyRelease;
    e.xkey.display = c.display();
    e.xkey.window = window;
    e.xkey.root = c.root();
    e.xkey.time = key.time;
    e.xkey.state = key.state;
    e.xkey.keycode = key.keycode;
    e.xkey.same_screen = True;
    XSendEvent(c.display(), window, True, key.press ? KeyPressMask : KeyReleaseMask, &e);
  }

  // Which of the hot keys down the keyboard still has down.
  std::set<std::uint64_t> stillDown(Connection& c) {
    char keys[32] = {};
    XQueryKeymap(c.display(), keys);
    std::set<std::uint64_t> down;
    for (std::uint64_t id : handOff.down()) {
      auto g = grabs.find(id);
      if (g != grabs.end() && isDown(keys, g->second.keycode)) down.insert(id);
    }
    return down;
  }

  // Grabs the person's keyboards, those not held already. A key they have down now stays down in
  // the core keyboard while its device is held (its release comes to us): it is let go there at
  // once, so that neither the application nor Tavrel's own keys (a Return typed into a menu) find
  // it down.
  void holdKeyboards(Connection& c) {
    Display* d = c.display();
    if (!xiOpcode) {
      logger().notice("keyboard: no XInput 2.1; keys typed during a press are not held");
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    char down[32] = {};
    if (heldDevices.empty()) {
      pressedWhileHeld.clear();
      heldHotKeysDown.clear();
    }
    for (int id : personsDevices(c, XISlaveKeyboard)) {
      if (std::ranges::any_of(heldDevices, [&](const auto& held) { return held.first == id; }))
        continue;
      ErrorTrap trap(d);
      // Open for as long as it is held: closing a device ends this client's grab of it.
      XDevice* device = XOpenDevice(d, static_cast<XID>(id));
      XIEventMask mask{id, sizeof bits, bits};
      const Status status = device == nullptr
                                ? static_cast<Status>(GrabNotViewable)
                                : XIGrabDevice(d, id, c.root(), CurrentTime, None, GrabModeAsync,
                                               GrabModeAsync, False, &mask);
      if (trap.sync() != Success || status != GrabSuccess) {
        logger().debug("keyboard: a keyboard could not be held (status " + std::to_string(status) +
                       ")");
        if (device != nullptr) XCloseDevice(d, device);
        continue;
      }
      heldDevices.push_back({id, device});
      // Read once held: a key let go from here on comes to us.
      keysDownOn(d, device, down);
    }
    // Only keys the core keyboard has down too: one pressed since the grab came to us alone.
    char core[32] = {};
    XQueryKeymap(d, core);
    for (unsigned code = 8; code < 256; ++code)
      if (isDown(down, code) && isDown(core, code)) letGoInCoreKeyboard(d, code);
    holdPointers(c);
  }

  // Grabs the person's pointers, those not held already. A grabbed device is detached from the
  // core pointer for the grab, whatever grab of the core pointer the application's menus hold: the
  // cursor stays where it is and no highlight follows it. Only their button presses come here. A
  // button held on one as it is grabbed (the second click of a row's double-click) stays down in
  // the core pointer, its release coming here: it is let go there at once, as a held key is.
  void holdPointers(Connection& c) {
    Display* d = c.display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_ButtonPress);
    std::set<int> down;
    for (int id : personsDevices(c, XISlavePointer)) {
      if (heldPointers.contains(id)) continue;
      ErrorTrap trap(d);
      XIEventMask mask{id, sizeof bits, bits};
      const Status status = XIGrabDevice(d, id, c.root(), CurrentTime, None, GrabModeAsync,
                                         GrabModeAsync, False, &mask);
      if (trap.sync() != Success || status != GrabSuccess) {
        logger().debug("pointer: a pointer could not be held (status " + std::to_string(status) +
                       ")");
        continue;
      }
      heldPointers.insert(id);
      buttonsDownOn(d, id, down);
    }
    if (down.empty()) return;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned core = 0;
    XQueryPointer(d, c.root(), &root, &child, &rootX, &rootY, &x, &y, &core);
    for (int button : down) {
      if (button > 5 || !(core & (Button1Mask << (button - 1)))) continue;
      XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
      XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    }
  }

  // Adds the buttons device `id` has down to `down`.
  static void buttonsDownOn(Display* d, int id, std::set<int>& down) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(d, id, &count);
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < info[i].num_classes; ++k) {
        if (info[i].classes[k]->type != XIButtonClass) continue;
        const auto* buttons = reinterpret_cast<const XIButtonClassInfo*>(info[i].classes[k]);
        for (int b = 1; b <= buttons->num_buttons && b < buttons->state.mask_len * 8; ++b)
          if (XIMaskIsSet(buttons->state.mask, b)) down.insert(b);
      }
    }
    if (info != nullptr) XIFreeDeviceInfo(info);
  }

  // The core keyboard has the key down for a device that no longer tells it of the release:
  // XTest's press of it is swallowed, its release lets it go (the focused window sees a lone
  // release).
  static void letGoInCoreKeyboard(Display* d, unsigned code) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
  }

  void releaseKeyboards(Connection& c) {
    for (const auto& [id, device] : heldDevices) {
      XIUngrabDevice(c.display(), id, CurrentTime);
      XCloseDevice(c.display(), device);
    }
    heldDevices.clear();
    for (int id : heldPointers) XIUngrabDevice(c.display(), id, CurrentTime);
    heldPointers.clear();
  }

  // Adds the keys `device` has down to `down`.
  static void keysDownOn(Display* d, XDevice* device, char (&down)[32]) {
    XDeviceState* state = XQueryDeviceState(d, device);
    if (state == nullptr) return;
    const auto* cls = state->data;
    for (int i = 0; i < state->num_classes; ++i) {
      if (cls->c_class == KeyClass) {
        const auto* keys = reinterpret_cast<const XKeyState*>(cls);
        for (int b = 0; b < 32; ++b) down[b] = static_cast<char>(down[b] | keys->keys[b]);
      }
      cls = reinterpret_cast<const XInputClass*>(reinterpret_cast<const char*>(cls) + cls->length);
    }
    XFreeDeviceState(state);
  }

  // A key of a held keyboard, or, while keys up are awaited, one let go on any keyboard.
  void onDeviceEvent(Connection& c, const XEvent& e) {
    if (!xiOpcode || e.xcookie.extension != *xiOpcode) return;
    XGenericEventCookie cookie = e.xcookie;
    if (cookie.evtype == XI_RawKeyRelease) {
      lookForKeysUp(c);
      return;
    }
    if (cookie.evtype == XI_ButtonPress) {
      onHeldPointerPress(c, cookie);
      return;
    }
    if ((cookie.evtype != XI_KeyPress && cookie.evtype != XI_KeyRelease) ||
        !XGetEventData(c.display(), &cookie))
      return;
    const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
    const auto code = static_cast<unsigned>(key->detail);
    TypedKey typed{code, cookie.evtype == XI_KeyPress, static_cast<unsigned>(key->mods.effective),
                   key->time, modifiers.contains(static_cast<KeyCode>(code))};
    const Time time = key->time;
    XFreeEventData(c.display(), &cookie);
    typed.aimedAt = aimedAt(c);
    // A hot key typed on a held keyboard, which its own grab never sees.
    PressHandOff handOffOfKey;
    if (typed.press) {
      for (const auto& [id, g] : grabs) {
        if (g.keycode != code || g.modifiers != relevant(typed.state)) continue;
        typed.hotKey = id;
        heldHotKeysDown.insert(id);
        if (auto h = handOffs.find(id); h != handOffs.end()) handOffOfKey = h->second;
        break;
      }
    } else {
      for (auto it = heldHotKeysDown.begin(); it != heldHotKeysDown.end(); ++it) {
        auto g = grabs.find(*it);
        if (g == grabs.end() || g->second.keycode != code) continue;
        typed.hotKey = *it;
        heldHotKeysDown.erase(it);
        break;
      }
    }
    if (typed.press) {
      pressedWhileHeld.insert(code);
    } else if (pressedWhileHeld.erase(code) == 0) {
      // Let go between the hold's grab and its reading of the keyboard: the core keyboard still
      // has it down, as for a key held on at the hold. A hot key's grab would stay active with it,
      // taking every key typed after it.
      char core[32] = {};
      XQueryKeymap(c.display(), core);
      if (isDown(core, code)) letGoInCoreKeyboard(c.display(), code);
    }
    run(c, HandOff::KeyTyped{typed, handOffOfKey}, time);
  }

  // A button of a held pointer: the person clicked during the press. A wheel step moves no one on.
  void onHeldPointerPress(Connection& c, XGenericEventCookie cookie) {
    if (!XGetEventData(c.display(), &cookie)) return;
    const auto* button = static_cast<const XIDeviceEvent*>(cookie.data);
    const bool wheel = button->detail >= 4 && button->detail <= 7;
    const Time time = button->time;
    XFreeEventData(c.display(), &cookie);
    if (!wheel) run(c, HandOff::PointerPressed{}, time);
  }

  // The combinations as key events, each key typed as the keymap has it: on its level, with that
  // level's modifiers (Shift for Ctrl++ on a US layout; the toolkit reads '+' with Shift
  // consumed). None when a key is not on the keymap at all: a part of the shortcut typed would be
  // another one.
  std::optional<std::vector<TypedKey>> keysOf(Connection& c,
                                              const std::vector<Keystroke>& combinations) {
    std::vector<TypedKey> out;
    for (const Keystroke& combination : combinations) {
      KeySym lower = 0, upper = 0;
      XConvertCase(combination.keysym, &lower, &upper);
      const auto key = keyOnKeymap(c, lower);
      if (!key) {
        logger().notice("keyboard: a shortcut key is not on the keymap; not typed");
        return std::nullopt;
      }
      unsigned state = key->modifiers;
      if (combination.shift) state |= ShiftMask;
      if (combination.control) state |= ControlMask;
      if (combination.alt) state |= masks.alt;
      if (combination.super) state |= masks.super;
      out.push_back({key->keycode, true, state, CurrentTime, false});
      out.push_back({key->keycode, false, state, CurrentTime, false});
    }
    return out;
  }

  void onIdle(Connection& c) {
    onDeadlines(c);
    // The thread forgets its wake-up once it has woken: the ones still ahead are set again, also
    // when what passed changed nothing. (None is set before the grabber has its thread, nor once
    // it is going away.)
    if (deadline || holdDeadline || quickDeadline || turnRetry) wakeAtNextDeadline();
  }

  void onDeadlines(Connection& c) {
    const auto now = std::chrono::steady_clock::now();
    if (turnRetry && now >= *turnRetry) passTurn(c);
    if (quickDeadline && now >= *quickDeadline) {
      quickDeadline.reset();
      run(c, HandOff::QuickPressOver{}, CurrentTime);
    }
    if (holdDeadline && now >= *holdDeadline) {
      holdDeadline.reset();
      run(c, HandOff::HoldLimitPassed{focusOfHeldKeys(c)}, CurrentTime);
    }
    if (!deadline || now < *deadline) return;
    deadline.reset();
    // Read only where the keys could go to the application now.
    const bool awaiting = handOff.phase() == HandOff::Phase::awaitingWindow;
    const bool elsewhere = awaiting && keyboardElsewhere(c);
    run(c, HandOff::DeadlinePassed{stillDown(c), elsewhere, awaiting ? focusOfHeldKeys(c) : 0},
        CurrentTime);
  }

  unsigned relevant(unsigned state) const {
    return state & (ShiftMask | ControlMask | masks.alt | masks.super);
  }

  TypedKey typed(const XKeyEvent& e) const {
    return TypedKey{e.keycode, e.type == KeyPress, e.state, e.time,
                    modifiers.contains(static_cast<KeyCode>(e.keycode))};
  }

  void onEvent(Connection& c, const XEvent& e) {
    if (e.type == GenericEvent) {
      onDeviceEvent(c, e);
      return;
    }
    if (e.type == PropertyNotify) {
      onRootProperty(c, e.xproperty);
      return;
    }
    if (e.type == FocusIn) {
      lookForKeyboard(c);
      return;
    }
    if (e.type == CreateNotify) {
      // A window the window manager will manage (menus and tooltips are override-redirect).
      const XCreateWindowEvent& created = e.xcreatewindow;
      if (created.parent == c.root() && !created.override_redirect && holdsForPress())
        run(c, HandOff::WindowCreated{}, CurrentTime);
      return;
    }
    if (e.type != KeyPress && e.type != KeyRelease) return;
    const XKeyEvent& key = e.xkey;
    if (e.type == KeyPress) {
      for (auto& [id, g] : grabs) {
        if (g.keycode != key.keycode || g.modifiers != relevant(key.state)) continue;
        auto handOffOfGrab = handOffs.find(id);
        // Read before the press is handled, while the key's grab still freezes the keyboard.
        const auto active = activeWindow(c);
        activeAtPress = active ? windowPid(c, *active) : std::nullopt;
        run(c,
            HandOff::HotKeyPressed{
                id, handOffOfGrab == handOffs.end() ? PressHandOff{} : handOffOfGrab->second},
            key.time);
        return;
      }
    } else {
      // Without detectable auto-repeat every repeat is a release and a press at the same time.
      // With it, that pair is a key typed twice within a millisecond (XTest types that fast):
      // dropping the release would type the second press as a repeat, which the server ignores.
      if (!detectableAutoRepeat && XEventsQueued(c.display(), QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(c.display(), &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time)
          return;
      }
      for (std::uint64_t id : handOff.down()) {
        auto g = grabs.find(id);
        if (g == grabs.end() || g->second.keycode != key.keycode) continue;
        run(c, HandOff::HotKeyReleased{id}, key.time);
        return;
      }
    }
    run(c, HandOff::KeyTyped{typed(key)}, key.time);
  }
};

// Ends a press once, from whichever thread learns its outcome first.
class HotKeyGrabber::Press final : public PressSession {
 public:
  Press(std::shared_ptr<State> state, std::uint64_t id, PressClock::time_point deadline)
      : state_(std::move(state)),
        id_(id),
        deadline_(deadline),
        hotKeyPressesBefore_(state_->hotKeyPresses.load()) {}
  ~Press() override { end(PressOutcome::cancelled); }

  bool holdsKeys() const override { return true; }
  PressClock::time_point deadline() const override { return deadline_; }
  // A hot key typed during the press gives it up (the hold lets the keyboard go for it at once, or
  // at the end of the press's first kQuickPress), unless the press took its last step first; so
  // does a click on a held pointer.
  bool personMovedOn() const override {
    return state_->movedOn.load() >= id_ ||
           (state_->letGo.load() >= id_ && state_->hotKeyPresses.load() != hotKeyPressesBefore_);
  }
  bool keysLetGo() const override { return state_->letGo.load() >= id_; }
  bool holdRanOut() const override { return state_->ranOut.load() >= id_; }

  bool takeLastStep() override {
    bool movedOn = personMovedOn() || holdRanOut();
    onThread([&](State& state, Connection& c) {
      state.run(c, HandOff::LastStep{id_}, CurrentTime);
      movedOn = personMovedOn() || holdRanOut();
    });
    return !movedOn;
  }

  void whenTurn(std::function<void(bool got)> answer) override {
    bool asked = false;
    onThread([&](State& state, Connection&) {
      asked = true;
      auto it = state.turns.find(id_);
      if (it == state.turns.end()) {
        answer(false);
      } else if (it->second.stage == State::Turn::Stage::waiting) {
        it->second.answers.push_back(std::move(answer));
      } else {
        answer(it->second.stage == State::Turn::Stage::held);
      }
    });
    if (!asked) answer(false);
  }

  bool type(const std::vector<Keystroke>& combinations) override {
    if (ended_) return false;
    bool typed = false;
    onThread([&](State& state, Connection& c) {
      if (state.handOff.typesFor(id_)) {
        // Typed where the focus is: a window of another application that took it since the press
        // looked (one that mapped under the panel) would get the shortcut.
        if (state.pressPid && !keyboardIsWith(c, *state.pressPid)) {
          logger().notice(
              "keyboard: the pressed application lost the keyboard; its shortcut is "
              "not typed");
          return;
        }
        auto keys = state.keysOf(c, combinations);
        if (!keys) return;
        state.run(c, HandOff::PressTypes{id_, std::move(*keys)}, CurrentTime);
        typed = true;
        return;
      }
      // The hold let the keyboard go at its limit, and the person's keys go where the focus is:
      // the shortcut goes only into the pressed application with the keyboard, and only while
      // no other press holds the keys.
      const bool free = state.turnHolder == id_ && !state.holdsForPress() && state.pressPid &&
                        keyboardIsWith(c, *state.pressPid);
      if (!free) {
        logger().notice(
            "keyboard: the press no longer holds the keys and its application does "
            "not have the keyboard; its shortcut is not typed");
        return;
      }
      auto keys = state.keysOf(c, combinations);
      if (!keys) return;
      state.perform(c, HandOff::Replay{std::move(*keys)}, CurrentTime);
      XFlush(c.display());
      typed = true;
    });
    return typed;
  }

  void whenKeyboardBack(std::function<void(bool back)> answer) override {
    await(HandOff::Wait::keyboardBack, std::move(answer));
  }
  void whenKeysUp(std::function<void(bool up)> answer) override {
    await(HandOff::Wait::keysUp, std::move(answer));
  }

  void whenKeysGone(std::function<void(std::size_t withheld)> answer) override {
    bool asked = false;
    onThread([&](State& state, Connection&) {
      asked = true;
      state.keysGoneWaiters[id_].push_back(std::move(answer));
      state.answerKeysGone();
    });
    if (!asked) answer(0);
  }

  std::size_t end(PressOutcome outcome) override {
    if (ended_.exchange(true)) return 0;
    std::size_t withheld = 0;
    onThread([&](State& state, Connection& c) {
      logger().debug(std::string("keyboard: press ") + std::to_string(id_) + " " + nameOf(outcome));
      auto turn = state.turns.find(id_);
      // Ended before its turn came: it pressed nothing, and what the person typed while it waited
      // goes on now.
      const bool held = state.holdsKeysOf(id_);
      if (turn != state.turns.end() && turn->second.stage == State::Turn::Stage::waiting) {
        state.answerTurn(id_, false);
        turn = state.turns.end();
      } else if (turn != state.turns.end()) {
        turn->second.stage = State::Turn::Stage::ended;
      }
      if (turn == state.turns.end() && !held) return;
      // Read only where the keys could go to the application now.
      const bool pressing = state.handOff.phase() == HandOff::Phase::pressing;
      const bool elsewhere =
          outcome != PressOutcome::unanswered && pressing && state.keyboardElsewhere(c);
      state.run(
          c, HandOff::PressEnded{id_, outcome, elsewhere, pressing ? state.focusOfHeldKeys(c) : 0},
          CurrentTime);
      if (auto it = state.withheld.find(id_); it != state.withheld.end()) {
        withheld = it->second;
        state.withheld.erase(it);
      }
      state.giveBackTurnWhenDone(c);
    });
    return withheld;
  }

 private:
  void await(HandOff::Wait what, std::function<void(bool)> answer) {
    bool asked = false;
    onThread([&](State& state, Connection& c) {
      asked = true;
      state.await(c, what, id_, std::move(answer));
    });
    // The grabber has gone: nothing holds the press.
    if (!asked) answer(false);
  }

  template <class F>
  void onThread(F work) {
    std::lock_guard lock(state_->threadMutex);
    if (state_->thread == nullptr) return;
    state_->thread->call([state = state_, &work](Connection& c) {
      work(*state, c);
      return 0;
    });
  }

  std::shared_ptr<State> state_;
  std::uint64_t id_;
  const PressClock::time_point deadline_;
  const std::uint64_t hotKeyPressesBefore_;
  std::atomic<bool> ended_{false};
};

std::unique_ptr<HotKeyGrabber> HotKeyGrabber::start(Listener listener) {
  auto state = std::make_shared<State>();
  state->listener = std::move(listener);
  auto thread = EventThread::start(
      "hot-key", [state](Connection& c, const XEvent& e) { state->onEvent(c, e); },
      [state](Connection& c) {
        state->xiOpcode = rawInputOpcode(c);
        state->masks = readModifierMasks(c);
        state->modifiers = modifierKeycodes(c);
        state->detectableAutoRepeat = enableDetectableAutoRepeat(c);
        state->turnOwner = makePressTurnOwner(c);
        // The window manager's word on the desktop, for the windows a press opens.
        XSelectInput(c.display(), c.root(), State::rootEvents(false));
      },
      [state](Connection& c) { state->onIdle(c); });
  if (!thread) return nullptr;
  // Set before any key is grabbed, so before the thread can see a press.
  state->thread = thread.get();
  std::unique_ptr<HotKeyGrabber> g(new HotKeyGrabber());
  g->state_ = std::move(state);
  g->thread_ = std::move(thread);
  return g;
}

void HotKeyGrabber::setHandOff(std::uint64_t id, PressHandOff handOff) {
  thread_->call([state = state_, id, handOff](Connection&) {
    if (state->grabs.contains(id)) state->handOffs[id] = handOff;
    return 0;
  });
}

void HotKeyGrabber::handOverHeldKeys(Window window) {
  thread_->call([state = state_, window](Connection& c) {
    // Keys the server sent before now and not read yet arrive after this and go the same way.
    state->run(c, HandOff::WindowTookKeys{window}, CurrentTime);
    return 0;
  });
}

std::uint64_t HotKeyGrabber::keyboardHandBacks() const {
  return state_->handBacks.load();
}

SharedPressSession HotKeyGrabber::startPress(pid_t pid, PressClock::time_point deadline) {
  return thread_->call([state = state_, pid, deadline](Connection& c) {
    const std::uint64_t id = state->nextPress++;
    State::Turn& turn = state->turns[id];
    turn.pid = pid;
    turn.until = std::min(deadline, std::chrono::steady_clock::now() + kPressTurnWait);
    state->passTurn(c);
    return SharedPressSession::make<Press>(state, id, deadline);
  });
}

bool HotKeyGrabber::waitForHeldKeys(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->heldMutex);
  return state_->heldChanged.wait_for(lock, limit, [&] { return !state_->pressHolds; });
}

void HotKeyGrabber::sendToWindow(Window window, std::vector<TypedKey> keys) {
  thread_->call([state = state_, window, keys = std::move(keys)](Connection& c) mutable {
    state->perform(c, HandOff::SendToWindow{window, std::move(keys)}, CurrentTime);
    XFlush(c.display());
    return 0;
  });
}

void HotKeyGrabber::strayKeys(std::vector<TypedKey> keys) {
  thread_->call([state = state_, keys = std::move(keys)](Connection& c) mutable {
    for (TypedKey& key : keys) key.modifier = state->modifiers.contains(key.keycode);
    logger().debug("keyboard: " + std::to_string(keys.size()) + " key events the panel had");
    state->run(c, HandOff::StrayKeys{std::move(keys)}, CurrentTime);
    return 0;
  });
}

HotKeyGrabber::~HotKeyGrabber() {
  if (!thread_) return;
  thread_->call([state = state_](Connection& c) {
    state->run(c, HandOff::Stopped{}, CurrentTime);
    std::vector<std::uint64_t> waiting;
    for (const auto& [id, turn] : state->turns)
      if (turn.stage == State::Turn::Stage::waiting) waiting.push_back(id);
    for (std::uint64_t id : waiting) state->answerTurn(id, false);
    state->deadline.reset();
    state->holdDeadline.reset();
    state->quickDeadline.reset();
    state->turnRetry.reset();
    if (state->turnHolder) giveBackPressTurn(c, state->turnOwner);
    for (auto& [id, g] : state->grabs) ungrabKey(c, g, state->masks);
    state->grabs.clear();
    return 0;
  });
  std::lock_guard lock(state_->threadMutex);
  state_->thread = nullptr;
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
    state->grabs.erase(it);
    state->handOffs.erase(id);
    return 0;
  });
}

}  // namespace platform::x11
