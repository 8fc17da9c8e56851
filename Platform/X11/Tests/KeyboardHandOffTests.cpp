// The keyboard between a hot-key press and the window it opens, as sequences of events and the
// actions they give.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/KeyboardHandOff.h"

namespace platform::x11 {
namespace {

using H = KeyboardHandOff;

// Every hot-key event in these tests belongs to this one grab, so a press, its release and the set
// of keys still down at a deadline all name the same key.
constexpr std::uint64_t kGrab = 1;
constexpr unsigned long kPanel = 0x1000;
constexpr unsigned long kEditor = 0x2000;
// Keycodes of a US keyboard.
const std::map<unsigned, std::string> kNames = {
    {38, "a"}, {56, "b"}, {54, "c"}, {65, "space"}, {50, "Shift"}, {37, "Control"}, {64, "Alt"}};
constexpr unsigned kShift = 50, kControl = 37, kAlt = 64, kSpace = 65;

// Builds one stroke. The state is the modifier mask from just before the stroke, as X reports it,
// so a press of Shift carries 0 and its release carries the Shift bit. The last value marks the
// three modifier keys, which a replay and the count of withheld keys treat differently from
// letters. The fields that say where a key was aimed, and whether it is a hot key, keep their
// defaults; aimed and heldHotKey fill them in.
TypedKey key(unsigned code, bool press, unsigned state = 0) {
  return TypedKey{code, press, state, 0, code == kShift || code == kControl || code == kAlt};
}
H::Event down(unsigned code) {
  return H::KeyTyped{key(code, true)};
}
H::Event up(unsigned code) {
  return H::KeyTyped{key(code, false)};
}
// Types each letter in full before the next, so "ab" becomes a down, a up, b down, b up. A letter
// other than a, b and c makes at() throw, so a slip in a row fails loudly instead of feeding the
// machine a wrong keycode.
std::vector<H::Event> typed(const std::string& letters) {
  const std::map<char, unsigned> codes = {{'a', 38}, {'b', 56}, {'c', 54}};
  std::vector<H::Event> out;
  for (char l : letters) {
    out.push_back(down(codes.at(l)));
    out.push_back(up(codes.at(l)));
  }
  return out;
}
// The default is the press that opens a window and so holds the keyboard until that window takes
// the keys; the window is not known yet, so its id is 0. Only giveToWindow needs a real id, the
// window to focus.
H::Event press(PressHandOff::Kind kind = PressHandOff::Kind::holdForWindow,
               unsigned long window = 0) {
  return H::HotKeyPressed{kGrab, PressHandOff{kind, window}};
}
H::Event release() {
  return H::HotKeyReleased{kGrab};
}
// The event names the grabs whose key is down when the timer fires. An empty set tells the machine
// that the key is up, and it then reports a release it had not heard of; a set with kGrab keeps it
// waiting for one. The event's second value stays false, which means the keyboard is not away from
// the application.
H::Event deadline(bool hotKeyStillDown) {
  return H::DeadlinePassed{hotKeyStillDown ? std::set<std::uint64_t>{kGrab}
                                           : std::set<std::uint64_t>{}};
}

// Each stroke brings its own leading space, so the text can follow "replay:" directly: a pressed
// and let go gives " a+ a-", and an empty list gives nothing. A keycode missing from kNames makes
// at() throw.
std::string keys(const std::vector<TypedKey>& keys) {
  std::string out;
  for (const TypedKey& k : keys) out += " " + kNames.at(k.keycode) + (k.press ? "+" : "-");
  return out;
}

// One line per action.
std::string describe(const H::Action& action) {
  // Visits the variant and picks the branch at compile time by the exact type. An action type
  // without a branch would run off the end of a function that must return a string, so each new
  // action needs its line here. The texts are compared word for word with the tables, so changing
  // one changes what the rows must say.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, H::GrabKeyboard>) return "grab";
        if constexpr (std::is_same_v<A, H::UngrabKeyboard>) return "ungrab";
        if constexpr (std::is_same_v<A, H::HoldKeyboards>) return "hold keyboards";
        if constexpr (std::is_same_v<A, H::ReleaseKeyboards>) return "release keyboards";
        if constexpr (std::is_same_v<A, H::Log>) return "log: " + a.text;
        if constexpr (std::is_same_v<A, H::FocusWindow>) return "focus " + std::to_string(a.window);
        if constexpr (std::is_same_v<A, H::Thaw>) return "thaw";
        // Keys sent in one action share one line, so the rows show how they were grouped: "send to
        // 4096: a+ a- b+ b-" is one delivery of held keys, while strokes forwarded as they arrive
        // give a line each.
        if constexpr (std::is_same_v<A, H::SendToWindow>)
          return "send to " + std::to_string(a.window) + ":" + keys(a.keys);
        if constexpr (std::is_same_v<A, H::Replay>) return "replay:" + keys(a.keys);
        // Lateness is shown for a press only. It tells a hot key that was typed on a held
        // keyboard, and that the machine acted on later, from one that came through its own grab.
        if constexpr (std::is_same_v<A, H::Notify>)
          return a.pressed ? (a.late ? "pressed (kept by the hold)" : "pressed") : "released";
        if constexpr (std::is_same_v<A, H::MovedOn>)
          return "moved on from press " + std::to_string(a.press);
        if constexpr (std::is_same_v<A, H::RanOut>)
          return "press " + std::to_string(a.press) + " ran out";
        // The count is of key presses that are not modifiers: a, b and a Shift held down make 2,
        // and releases add nothing.
        if constexpr (std::is_same_v<A, H::Withhold>)
          return "withhold " + std::to_string(a.presses) + " of press " + std::to_string(a.press);
        if constexpr (std::is_same_v<A, H::WatchFocus>)
          return a.on ? "watch focus" : "unwatch focus";
        if constexpr (std::is_same_v<A, H::AnswerKeyboardBack>)
          return "press " + std::to_string(a.press) + ": keyboard " +
                 (a.back ? "back" : "not back");
        if constexpr (std::is_same_v<A, H::WatchKeys>) return a.on ? "watch keys" : "unwatch keys";
        if constexpr (std::is_same_v<A, H::AnswerKeysUp>)
          return "press " + std::to_string(a.press) + ": keys " + (a.up ? "up" : "not up");
        // An empty value stops the timer and any other sets it. There is one such deadline, used
        // in turn for the wait for a panel, the release check, the waits of a press and the wait
        // for an opened window, so setting it for one replaces it for another.
        if constexpr (std::is_same_v<A, H::SetDeadline>)
          return a.after ? "deadline " + std::to_string(a.after->count()) : "no deadline";
        // A timer apart from the deadline: "no deadline" leaves it running, and it stops with the
        // hold itself or is set anew.
        if constexpr (std::is_same_v<A, H::SetHoldLimit>)
          return a.after ? "hold limit " + std::to_string(a.after->count()) : "no hold limit";
        if constexpr (std::is_same_v<A, H::SetQuickLimit>)
          return a.after ? "quick limit " + std::to_string(a.after->count()) : "no quick limit";
      },
      action);
}

// The actions, without the quick limit's timer unless `quickLimit` (the tests of the hot key
// during a press look at it).
std::vector<std::string> run(H& machine, const std::vector<H::Event>& events,
                             bool quickLimit = false) {
  // Gives the events in order to the caller's machine and puts the actions of them all in one
  // list. The list does not show which event caused which action, but their order is kept, and the
  // machine still has its last phase for the caller to look at. Quick-limit actions are dropped
  // unless asked for, so the other tables need not list a timer they do not test.
  std::vector<std::string> out;
  for (const H::Event& e : events)
    for (const H::Action& a : machine.handle(e))
      if (quickLimit || !std::holds_alternative<H::SetQuickLimit>(a)) out.push_back(describe(a));
  return out;
}

// Lets a row mix single events with the vectors that typed gives. press(), typed("ab"), release()
// becomes six events: the hot key's press, four strokes and its release.
template <class... Parts>
std::vector<H::Event> sequence(Parts... parts) {
  std::vector<H::Event> out;
  auto add = [&](const auto& part) {
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::vector<H::Event>>) {
      out.insert(out.end(), part.begin(), part.end());
    } else {
      out.push_back(part);
    }
  };
  (add(parts), ...);
  return out;
}

// The expected texts take their numbers from the timing constants, so a changed limit needs no
// change in the rows. If two limits had the same length, their texts would be equal and the rows
// could not tell which of them was set.
const std::string kHold = "deadline " + std::to_string(handoff::kHoldLimit.count());
// The check repeats while a hot key is down, because its release may never arrive: each time the
// check finds the key still down it is set again, and once the key is up the machine reports the
// release.
const std::string kCheck = "deadline " + std::to_string(handoff::kReleaseCheck.count());
const std::string kPressHold = "hold limit " + std::to_string(handoff::kPressHoldLimit.count());
const std::string kFocusLimit = "deadline " + std::to_string(handoff::kFocusReturnLimit.count());
const std::string kKeysUp = "deadline " + std::to_string(handoff::kKeysUpWait.count());
const std::string kGrace = "deadline " + std::to_string(handoff::kOpenedWindowGrace.count());
const std::string kOpenedLimit = "deadline " + std::to_string(handoff::kOpenedWindowLimit.count());
// What is left once the grace has passed. The grace and this rest together make
// kOpenedWindowLimit, so a window that was created or listed within the grace gets the same total
// time, counted from the press's end, as one known before that end.
const std::string kAfterGrace =
    "deadline " +
    std::to_string((handoff::kOpenedWindowLimit - handoff::kOpenedWindowGrace).count());
// The window a pressed item opened.
constexpr unsigned long kNote = 0x3000;
const std::string kWithheldLog =
    "log: no window the press opened got the keyboard in time, and the application does not have "
    "it; the keys typed for it are withheld";
// A deadline of awaitingWindow that passes with the keyboard in no window of the application.
H::Event elsewhereAtDeadline() {
  // No hot key is down, and the second value says the keyboard is elsewhere. That value alone
  // turns the outcome from a replay into a withhold: with typed("ab") waiting, deadline(false)
  // gives "replay: a+ a- b+ b-" and this one "withhold 2 of press 1".
  return H::DeadlinePassed{{}, true};
}

// Ctrl+C, as the adapter turns an item's shortcut into keys.
std::vector<TypedKey> controlC() {
  // The bit X uses for Control in a key's state. The shortcut has no strokes of Control itself,
  // only c with that bit, so the tables show "replay: c+ c-"; adding the Control strokes that a
  // state asks for is the work of H::typedAgain.
  constexpr unsigned control = 1u << 2;
  return {key(54, true, control), key(54, false, control)};
}
// Leaves out whether the keyboard is elsewhere and which process has the focus, so the keyboard
// counts as being with the application. Rows that need either build H::PressEnded themselves.
H::Event pressEnded(std::uint64_t press, PressOutcome outcome) {
  return H::PressEnded{press, outcome};
}

// The actions `first`, then `more`.
std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  // first is taken by value, so a list shared by several rows, such as awaited or ranOut, stays as
  // it was. Calls nest to join more than two parts: then(a, then(b, c)) is a, b, c in that order.
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// A row of the tables: events given to a fresh machine, the actions they give and its phase after.
struct Sequence {
  const char* name;
  std::vector<H::Event> events;
  std::vector<std::string> actions;
  H::Phase phase;
};

// Runs each row through a machine of its own, so nothing held or awaited in one row reaches the
// next. The quick limit's timer is left out of the actions here, since run drops it by default.
// Both checks carry on after a mismatch, so one run shows all the rows that differ.
void expectEach(const std::vector<Sequence>& cases) {
  for (const auto& c : cases) {
    H machine;
    EXPECT_EQ(run(machine, c.events), c.actions) << c.name;
    EXPECT_EQ(machine.phase(), c.phase) << c.name;
  }
}

// Follows the hold from the hot key to the panel. In the first row the press is announced, the
// keyboard grabbed and thawed and a deadline set; a and b give no action while they are held, then
// go to the panel together; c, typed after that, is passed on stroke by stroke; and the ungrab
// waits for the hot key's release. Where the release comes first, as in the second row, the
// panel's arrival brings the keys and the ungrab at once.
TEST(KeyboardHandOff, SequencesOfEventsGiveTheseActions) {
  const std::string toPanel = "send to " + std::to_string(kPanel) + ":";
  const std::string focusEditor = "focus " + std::to_string(kEditor);
  // Where a row has both, the ungrab stands before the replay. Keys typed again while the grab
  // still lasted would be reported to the grabbing client, not to the application. The rows of
  // giveToWindow and none take no grab, so there the deadline only serves the release check.
  expectEach({
      {"the panel takes the keys while the hot key is down; the ungrab waits for its release",
       sequence(press(), typed("ab"), H::WindowTookKeys{kPanel}, typed("c"), release()),
       {"pressed", "grab", "thaw", kHold, toPanel + " a+ a- b+ b-", kCheck, toPanel + " c+",
        toPanel + " c-", "released", "ungrab", "no deadline"},
       H::Phase::idle},
      {"the panel takes the keys after the release: they go and the keyboard is let go at once",
       sequence(press(), typed("a"), release(), typed("b"), H::WindowTookKeys{kPanel}),
       {"pressed", "grab", "thaw", kHold, "released", toPanel + " a+ a- b+ b-", "ungrab",
        "no deadline"},
       H::Phase::idle},
      {"keys the server sent before it let the keyboard go follow the others to the panel",
       sequence(press(), release(), H::WindowTookKeys{kPanel}, typed("c")),
       {"pressed", "grab", "thaw", kHold, "released", "ungrab", "no deadline", toPanel + " c+",
        toPanel + " c-"},
       H::Phase::idle},
      {"no panel within the hold limit: the keys are typed again for the application, in order",
       sequence(press(), typed("ab"), release(), typed("c"), deadline(false)),
       {"pressed", "grab", "thaw", kHold, "released", "ungrab", "replay: a+ a- b+ b- c+ c-",
        "no deadline"},
       H::Phase::idle},
      {"no panel while the hot key is still down: the keys go back, the release is still awaited",
       sequence(press(), typed("a"), deadline(true), release()),
       {"pressed", "grab", "thaw", kHold, "ungrab", "replay: a+ a-", kCheck, "released",
        "no deadline"},
       H::Phase::idle},
      {"a press that hides the panel gives the keyboard straight to the application: no hold",
       sequence(press(PressHandOff::Kind::giveToWindow, kEditor), release()),
       {"pressed", focusEditor, "thaw", kCheck, "released", "no deadline"},
       H::Phase::idle},
      {"keys typed while that hot key is still down follow its release to the application",
       sequence(press(PressHandOff::Kind::giveToWindow, kEditor), typed("a"), release()),
       {"pressed", focusEditor, "thaw", kCheck, "released", "replay: a+ a-", "no deadline"},
       H::Phase::idle},
      {"a press nobody opens a window for takes no hold",
       sequence(press(PressHandOff::Kind::none), release()),
       {"pressed", "thaw", kCheck, "released", "no deadline"},
       H::Phase::idle},
      {"the release never comes after the panel took the keys: the keyboard is given back",
       sequence(press(), H::WindowTookKeys{kPanel}, deadline(true), deadline(false)),
       {"pressed", "grab", "thaw", kHold, kCheck, kCheck, "released", "ungrab", "no deadline"},
       H::Phase::idle},
      {"a release lost without a hold is found, and the next press is a press",
       sequence(press(PressHandOff::Kind::none), deadline(false), press(PressHandOff::Kind::none)),
       {"pressed", "thaw", kCheck, "released", "no deadline", "pressed", "thaw", kCheck},
       H::Phase::pressed},
      {"a second press before the panel came starts the hold again",
       sequence(press(), release(), press()),
       {"pressed", "grab", "thaw", kHold, "released", "pressed", "thaw", kHold},
       H::Phase::holding},
      {"going away gives held keys back",
       sequence(press(), typed("a"), H::Stopped{}),
       {"pressed", "grab", "thaw", kHold, "ungrab", "replay: a+ a-", "no deadline"},
       H::Phase::idle},
      {"a panel that comes without a press being held takes nothing",
       sequence(H::WindowTookKeys{kPanel}),
       {},
       H::Phase::idle},
  });
}

// From the Return that chooses a row until its press ends, what the person types is held, then
// typed where the press left the keyboard: after the item's shortcut, never before it, and at once
// when the press does not happen.
TEST(KeyboardHandOff, KeysTypedDuringAPressWaitForItsEndWhateverTheOutcome) {
  // In the first row the item's shortcut is typed at once, while the keyboards are still held and
  // a and b wait; the letter c typed after it joins them. The end of the press starts the grace,
  // and when that passes with no window the three letters go in the order they were typed, just
  // after the keyboards are released.
  const std::string strayA = "replay: a+ a-";
  const struct {
    const char* name;
    // PressStarted gives the press an id, and the later events of the press carry it. An end that
    // names another press than the one holding is passed over: with presses 1 and 2 started, the
    // end of 1 gives no action, and the end of 2 releases the keyboards.
    std::vector<H::Event> events;
    // Stray keys were typed before the held ones, so they go in front of them, but behind strays
    // that came earlier: c held, then stray a, then stray b after the end gives "replay: a+ a- b+
    // b- c+ c-".
    std::vector<std::string> actions;
  } cases[] = {
      {"a press that types the item's shortcut: the shortcut at once, what was typed once no "
       "window opened within the grace",
       sequence(H::PressStarted{1}, typed("ab"), H::PressTypes{1, controlC()}, typed("c"),
                pressEnded(1, PressOutcome::pressed), deadline(false)),
       {"hold keyboards", kPressHold, "replay: c+ c-", kGrace, "release keyboards", "no hold limit",
        "replay: a+ a- b+ b- c+ c-", "no deadline"}},
      {"a press that failed (a disabled row): the keys go at once",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", strayA, "no deadline"}},
      {"a press whose owner went away: the same",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::cancelled)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", strayA, "no deadline"}},
      {"a key the panel got after Return, before the hold, goes before the held ones",
       sequence(H::PressStarted{1}, typed("b"), H::StrayKeys{{key(38, true), key(38, false)}},
                pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "replay: a+ a- b+ b-",
        "no deadline"}},
      {"stray keys that come one at a time keep their order, ahead of the held ones, also once "
       "the press ended",
       sequence(H::PressStarted{1}, typed("c"), H::StrayKeys{{key(38, true), key(38, false)}},
                pressEnded(1, PressOutcome::pressed), H::StrayKeys{{key(56, true), key(56, false)}},
                deadline(false)),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit",
        "replay: a+ a- b+ b- c+ c-", "no deadline"}},
      {"stray keys with no press holding are typed at once",
       sequence(H::StrayKeys{{key(38, true), key(38, false)}}),
       {strayA}},
      {"the release of a key pressed before the hold (the Return) is not typed again",
       sequence(H::PressStarted{1}, up(56), typed("a"), pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", strayA, "no deadline"}},
      {"a newer press takes the hold over: the older one's end does not end it",
       sequence(H::PressStarted{1}, H::PressStarted{2}, typed("a"),
                pressEnded(1, PressOutcome::pressed), pressEnded(2, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "no deadline", "hold keyboards", kPressHold,
        "release keyboards", "no hold limit", strayA, "no deadline"}},
      {"a press into an application that stopped answering: the keys are withheld, not typed into "
       "it",
       sequence(H::PressStarted{1}, typed("ab"), down(kShift),
                pressEnded(1, PressOutcome::unanswered), typed("c")),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "withhold 2 of press 1",
        "no deadline", "replay: c+ c-"}},
      {"a refused press while the keyboard is in no window of the application (the person moved "
       "on): the keys are withheld, not typed into another application",
       sequence(H::PressStarted{1}, typed("a"), H::PressEnded{1, PressOutcome::refused, true}),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "withhold 1 of press 1",
        "no deadline"}},
      {"going away during a press gives the keys back",
       sequence(H::PressStarted{1}, typed("a"), H::Stopped{}),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", strayA, "no deadline"}},
      {"a row chosen while the hot key's hold waits for the panel: the hot key's hold decides",
       sequence(press(), H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowTookKeys{kPanel}),
       {"pressed", "grab", "thaw", kHold, "send to " + std::to_string(kPanel) + ": a+ a-", kCheck}},
  };
  for (const auto& c : cases) {
    H machine;
    EXPECT_EQ(run(machine, c.events), c.actions) << c.name;
  }
}

// An item that opens a window (a dialog that is not modal, a new document) has run when its press
// ends, but the window manager lists the window and gives it the keyboard a moment later: what
// the person typed waits for that window, so that it lands there rather than in the document.
TEST(KeyboardHandOff, KeysTypedDuringAPressThatOpensAWindowWaitForItToGetTheKeyboard) {
  const std::string replayAB = "replay: a+ a- b+ b-";
  // Three deadlines serve this wait. A press that ends as pressed with no new window known gets
  // the grace; a window already created or listed during the press gives the whole limit at once;
  // and a grace that passes after such a window turned up is followed by the rest of the limit.
  // The keys go early once a window has been both listed and activated, in either order. A window
  // that is activated but was not listed since the press started, like kEditor, does not end the
  // wait.
  expectEach({
      {"the window is listed and activated after the press: the keys go once it is active",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowListed{kNote}, typed("b"), H::WindowActivated{kNote}),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"the window is active before the press ends: the keys go at the end",
       sequence(H::PressStarted{1}, typed("ab"), H::WindowListed{kNote}, H::WindowActivated{kNote},
                pressEnded(1, PressOutcome::pressed)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"the manager names the window active before it lists it",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                H::WindowActivated{kNote}, H::WindowListed{kNote}),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"a window of the application that was there before gets the keyboard: still waiting",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                H::WindowActivated{kEditor}),
       {"hold keyboards", kPressHold, kGrace},
       H::Phase::awaitingWindow},
      {"no window listed within the grace: the keys go where the keyboard is",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                deadline(false)),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"a window listed within the grace that never gets the keyboard: the keys go at the limit",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowListed{kNote}, deadline(false), typed("b"), deadline(false)),
       {"hold keyboards", kPressHold, kGrace, kAfterGrace, "release keyboards", "no hold limit",
        replayAB, "no deadline"},
       H::Phase::idle},
      {"a window listed during the press has had its grace: the whole limit from the end",
       sequence(H::PressStarted{1}, H::WindowListed{kNote}, typed("ab"),
                pressEnded(1, PressOutcome::pressed), deadline(false)),
       {"hold keyboards", kPressHold, kOpenedLimit, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"a window created within the grace, listed later, on a loaded machine: the keys wait for it",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowCreated{}, deadline(false), typed("b"), H::WindowListed{kNote},
                H::WindowActivated{kNote}),
       {"hold keyboards", kPressHold, kGrace, kAfterGrace, "release keyboards", "no hold limit",
        replayAB, "no deadline"},
       H::Phase::idle},
      {"a window created during the press that never gets the keyboard: the whole limit",
       sequence(H::PressStarted{1}, H::WindowCreated{}, typed("ab"),
                pressEnded(1, PressOutcome::pressed), deadline(false)),
       {"hold keyboards", kPressHold, kOpenedLimit, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"a refused press opened nothing: no wait, even with a window listed",
       sequence(H::PressStarted{1}, H::WindowListed{kNote}, typed("ab"),
                pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"an application that stopped answering: no wait, the keys are withheld",
       sequence(H::PressStarted{1}, H::WindowListed{kNote}, typed("ab"),
                pressEnded(1, PressOutcome::unanswered)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "withhold 2 of press 1",
        "no deadline"},
       H::Phase::idle},
      {"a cancelled press: no wait",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::cancelled)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"a row chosen while the keys wait: the newer press holds them, the older one's window no "
       "longer counts",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowListed{kNote}, H::PressStarted{2}, typed("b"), H::WindowActivated{kNote},
                pressEnded(2, PressOutcome::refused)),
       {"hold keyboards", kPressHold, kGrace, "no deadline", "hold keyboards", kPressHold,
        "release keyboards", "no hold limit", replayAB, "no deadline"},
       H::Phase::idle},
      {"the end of the press comes again while the keys wait: nothing more happens",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                pressEnded(1, PressOutcome::refused), H::PressTypes{1, controlC()}),
       {"hold keyboards", kPressHold, kGrace},
       H::Phase::awaitingWindow},
      {"going away while the keys wait gives them back",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                H::Stopped{}),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", replayAB,
        "no deadline"},
       H::Phase::idle},
      {"windows created, listed and activated with no press holding change nothing",
       sequence(H::WindowCreated{}, H::WindowListed{kNote}, H::WindowActivated{kNote},
                H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                deadline(false)),
       {"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", "replay: a+ a-",
        "no deadline"},
       H::Phase::idle},
      {"a window created by an earlier press does not make a later one wait",
       sequence(H::PressStarted{1}, H::WindowCreated{}, pressEnded(1, PressOutcome::refused),
                H::PressStarted{2}, typed("a"), pressEnded(2, PressOutcome::pressed),
                deadline(false)),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "no deadline",
        "hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit", "replay: a+ a-",
        "no deadline"},
       H::Phase::idle},
      {"keys typed with no press holding go at once",
       sequence(typed("a")),
       {"replay: a+ a-"},
       H::Phase::idle},
      {"no window listed within the grace, and the keyboard in no window of the application (the "
       "person moved on): the keys are withheld, not typed into another application",
       sequence(H::PressStarted{1}, typed("ab"), pressEnded(1, PressOutcome::pressed),
                elsewhereAtDeadline()),
       {"hold keyboards", kPressHold, kGrace, kWithheldLog, "release keyboards", "no hold limit",
        "withhold 2 of press 1", "no deadline"},
       H::Phase::idle},
      {"a window listed that never gets the keyboard, which is elsewhere at the limit: withheld",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowListed{kNote}, deadline(false), typed("b"), elsewhereAtDeadline()),
       {"hold keyboards", kPressHold, kGrace, kAfterGrace, kWithheldLog, "release keyboards",
        "no hold limit", "withhold 2 of press 1", "no deadline"},
       H::Phase::idle},
  });
}

// A hot key that reaches its own grab while a press holds the person's keys (typed through XTest,
// or before the hold had the keyboard in the server's order) acts at once: the keys typed after it
// are for the panel it shows, never withheld with the ones typed for the press.
TEST(KeyboardHandOff, KeysTypedAfterAHotKeyActedOnDuringAPressAreNotThePresss) {
  // The hot key divides the queue: a, typed before it, belongs to the press, and b, typed after
  // it, to the panel. In the first row the wait runs out with the keyboard elsewhere, so a is
  // withheld; only then does the machine grab the keyboard, and b goes to the panel when that
  // takes the keys.
  const std::string toPanel = "send to " + std::to_string(kPanel) + ":";
  const std::string panelTookKeys =
      "log: the panel took the keyboard while the keys waited for a window the press opened; the "
      "keys typed for the press are withheld";
  // A hot key that reaches its own grab during the hold gives "pressed" and "thaw" but no "grab",
  // since the press holds the keyboards already; the grab and its deadline come after "release
  // keyboards". With giveToWindow there is no panel to wait for, so b is typed again without a
  // grab. On going away the replay has a alone: the hot key has already acted and must not act
  // twice.
  expectEach({
      {"while the keys wait for a window that never comes, with the panel in front at the end: "
       "the keys before the hot key are withheld, the ones after it wait for the panel",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed), press(),
                release(), typed("b"), elsewhereAtDeadline(), H::WindowTookKeys{kPanel}),
       {"hold keyboards", kPressHold, kGrace, "pressed", "thaw", "released", kWithheldLog,
        "release keyboards", "no hold limit", "withhold 1 of press 1", "no deadline", "grab", kHold,
        toPanel + " b+ b-", "ungrab", "no deadline"},
       H::Phase::idle},
      {"the panel takes the keyboard while the keys wait for a window: the keys typed for the "
       "press are withheld, the ones typed after the hot key are the panel's",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed), press(),
                release(), typed("b"), H::WindowTookKeys{kPanel}, typed("c")),
       {"hold keyboards", kPressHold, kGrace, "pressed", "thaw", "released", panelTookKeys,
        "release keyboards", "no hold limit", "withhold 1 of press 1", "no deadline", "grab", kHold,
        toPanel + " b+ b-", "ungrab", "no deadline", toPanel + " c+", toPanel + " c-"},
       H::Phase::idle},
      {"the same with the hot key acted on before the press held (its panel shows once the press "
       "has run): the keys held since are withheld",
       sequence(press(PressHandOff::Kind::giveToWindow, kEditor), release(), H::PressStarted{1},
                typed("a"), pressEnded(1, PressOutcome::pressed), H::WindowTookKeys{kPanel}),
       {"pressed", "focus " + std::to_string(kEditor), "thaw", kCheck, "released", "no deadline",
        "hold keyboards", kPressHold, kGrace, panelTookKeys, "release keyboards", "no hold limit",
        "withhold 1 of press 1", "no deadline"},
       H::Phase::idle},
      {"during a press refused while the keyboard is elsewhere: the keys before the hot key are "
       "withheld",
       sequence(H::PressStarted{1}, typed("a"), press(), release(), typed("b"),
                H::PressEnded{1, PressOutcome::refused, true}, H::WindowTookKeys{kPanel}),
       {"hold keyboards", kPressHold, "pressed", "thaw", "released", "release keyboards",
        "no hold limit", "withhold 1 of press 1", "no deadline", "grab", kHold, toPanel + " b+ b-",
        "ungrab", "no deadline"},
       H::Phase::idle},
      {"with the application's window in front at the end, the keys before the hot key go to it",
       sequence(H::PressStarted{1}, typed("a"), press(), typed("b"),
                pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "pressed", "thaw", "release keyboards", "no hold limit",
        "replay: a+ a-", "no deadline", "grab", kHold},
       H::Phase::holding},
      {"a hot key that hides the panel: the keys after it go where the keyboard is",
       sequence(H::PressStarted{1}, typed("a"), press(PressHandOff::Kind::giveToWindow, kEditor),
                typed("b"), pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "pressed", "thaw", "release keyboards", "no hold limit",
        "replay: a+ a-", "no deadline", "replay: b+ b-"},
       H::Phase::idle},
      {"going away: the keys go back, the hot key is not typed again",
       sequence(H::PressStarted{1}, press(), typed("a"), H::Stopped{}),
       {"hold keyboards", kPressHold, "pressed", "thaw", "release keyboards", "no hold limit",
        "replay: a+ a-", "no deadline"},
       H::Phase::idle},
  });
}

// Before the press, its owner waits for the keyboard to be back with the application the panel hid
// from: the machine waits for the grabber's word (KeyboardBack, from a focus change in the
// application's windows) for at most kFocusReturnLimit and answers once, then the hold goes on
// under its own limit. Whatever ends the press first answers "not back".
TEST(KeyboardHandOff, APressWaitsForTheKeyboardToComeBackForAtMostItsLimit) {
  // The opening shared by the rows: the hold with its own limit, then the watch on the focus with
  // a deadline of its own. The two timers run side by side, so a focus deadline that passes ends
  // the wait and not the hold.
  const std::vector<std::string> awaited = {"hold keyboards", kPressHold, "watch focus",
                                            kFocusLimit};
  const std::vector<std::string> answeredNo = {"unwatch focus", "press 1: keyboard not back"};
  // A wait gives one answer, even if it was asked for twice, and another KeyboardBack after it
  // finds nothing awaited. A request for a press that is not the one holding gets its no at once,
  // with no watch and no deadline. When the press ends as pressed, the grace simply replaces the
  // focus deadline, so no "no deadline" stands between them; a newer press does clear it before
  // its own hold begins.
  expectEach({
      {"back before the limit (or at the first look): yes, and the hold's limit starts; a second "
       "back is nothing",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"), H::KeyboardBack{},
                H::KeyboardBack{}, pressEnded(1, PressOutcome::refused)),
       then(awaited, {"unwatch focus", "press 1: keyboard back", "no deadline", "release keyboards",
                      "no hold limit", "replay: a+ a-", "no deadline"}),
       H::Phase::idle},
      {"the limit passes first: no, and the press goes on under the hold's own limit; a back "
       "after it is nothing",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"), deadline(false),
                H::KeyboardBack{}, pressEnded(1, PressOutcome::refused)),
       then(awaited, then(answeredNo, {"no deadline", "release keyboards", "no hold limit",
                                       "replay: a+ a-", "no deadline"})),
       H::Phase::idle},
      {"awaited twice: one wait and one answer for both",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, H::KeyboardAwaited{1},
                H::KeyboardBack{}),
       then(awaited, {"unwatch focus", "press 1: keyboard back", "no deadline"}),
       H::Phase::pressing},
      {"a back while nothing is awaited is nothing",
       sequence(H::PressStarted{1}, H::KeyboardBack{}),
       {"hold keyboards", kPressHold},
       H::Phase::pressing},
      {"the press refused while waiting: no, then the keys go",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"),
                pressEnded(1, PressOutcome::refused), H::KeyboardBack{}),
       then(awaited, then(answeredNo,
                          {"release keyboards", "no hold limit", "replay: a+ a-", "no deadline"})),
       H::Phase::idle},
      {"the press cancelled while waiting: the same",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"),
                pressEnded(1, PressOutcome::cancelled)),
       then(awaited, then(answeredNo,
                          {"release keyboards", "no hold limit", "replay: a+ a-", "no deadline"})),
       H::Phase::idle},
      {"the application stopped answering while waiting: no, and the keys are withheld",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"),
                pressEnded(1, PressOutcome::unanswered)),
       then(awaited, then(answeredNo, {"release keyboards", "no hold limit",
                                       "withhold 1 of press 1", "no deadline"})),
       H::Phase::idle},
      {"pressed while waiting: no, then the keys wait for a window the item opened",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, pressEnded(1, PressOutcome::pressed),
                H::KeyboardBack{}),
       then(awaited, then(answeredNo, {kGrace})), H::Phase::awaitingWindow},
      {"a newer press while waiting: the older one is answered no; the newer waits for nothing",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, H::PressStarted{2}, H::KeyboardBack{}),
       then(awaited, then(answeredNo, {"no deadline", "hold keyboards", kPressHold})),
       H::Phase::pressing},
      {"awaited for a press that gave way to a newer one, or that ended: no at once",
       sequence(H::PressStarted{1}, H::PressStarted{2}, H::KeyboardAwaited{1},
                pressEnded(2, PressOutcome::refused), H::KeyboardAwaited{2}),
       {"hold keyboards", kPressHold, "no deadline", "hold keyboards", kPressHold,
        "press 1: keyboard not back", "release keyboards", "no hold limit", "no deadline",
        "press 2: keyboard not back"},
       H::Phase::idle},
      {"going away while waiting: no, and the keys go back",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, typed("a"), H::Stopped{}),
       then(awaited, then(answeredNo,
                          {"release keyboards", "no hold limit", "replay: a+ a-", "no deadline"})),
       H::Phase::idle},
  });
}

// The press waits, the same way, for Return and the modifiers to be up (KeysUp, from the grabber's
// look at each key let go), for at most kKeysUpWait; one wait of its owner at a time.
TEST(KeyboardHandOff, APressWaitsForReturnAndTheModifiersToBeUpForAtMostItsLimit) {
  const std::vector<std::string> awaited = {"hold keyboards", kPressHold, "watch keys", kKeysUp};
  // Each wait listens for its own event only: while keys are awaited, KeyboardBack gives no
  // action, and once KeysUp has been answered the keyboard can be awaited in turn. Both waits use
  // the one deadline, so a second kind asked for during the first is refused at once and leaves
  // the first one's watch and deadline alone: press 1 is told that its keys are not up and, later,
  // that the keyboard is back. A newer press may ask afresh after the older one has had its no.
  expectEach({
      {"up before the limit: yes, and the hold's limit starts; a second up is nothing",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, H::KeysUp{}, H::KeysUp{}),
       then(awaited, {"unwatch keys", "press 1: keys up", "no deadline"}), H::Phase::pressing},
      {"the limit passes first: no, and the press goes on under the hold's own limit",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, deadline(false), H::KeysUp{}),
       then(awaited, {"unwatch keys", "press 1: keys not up", "no deadline"}), H::Phase::pressing},
      {"the keyboard's return is not keys up, nor the other way round",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, H::KeyboardBack{}, H::KeysUp{},
                H::KeyboardAwaited{1}, H::KeysUp{}),
       then(awaited,
            {"unwatch keys", "press 1: keys up", "no deadline", "watch focus", kFocusLimit}),
       H::Phase::pressing},
      {"asked for while the keyboard is awaited: no at once, and the keyboard's wait goes on",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, H::KeysUpAwaited{1}, H::KeyboardBack{}),
       {"hold keyboards", kPressHold, "watch focus", kFocusLimit, "press 1: keys not up",
        "unwatch focus", "press 1: keyboard back", "no deadline"},
       H::Phase::pressing},
      {"the press ends while waiting: no, then the keys go",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, typed("a"),
                pressEnded(1, PressOutcome::refused)),
       then(awaited, {"unwatch keys", "press 1: keys not up", "release keyboards", "no hold limit",
                      "replay: a+ a-", "no deadline"}),
       H::Phase::idle},
      {"a newer press, or going away, while waiting: no",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, H::PressStarted{2}, H::KeysUpAwaited{2},
                H::Stopped{}),
       then(awaited, {"unwatch keys", "press 1: keys not up", "no deadline", "hold keyboards",
                      kPressHold, "watch keys", kKeysUp, "unwatch keys", "press 2: keys not up",
                      "release keyboards", "no hold limit", "no deadline"}),
       H::Phase::idle},
      {"asked for after the press ended: no at once",
       sequence(H::PressStarted{1}, pressEnded(1, PressOutcome::refused), H::KeysUpAwaited{1}),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "no deadline",
        "press 1: keys not up"},
       H::Phase::idle},
  });
}

// The hot key (Ctrl+Alt+Space) typed on a keyboard a press holds, where its own grab never sees it.
H::Event heldHotKey(bool press) {
  constexpr unsigned controlAlt = (1u << 2) | (1u << 3);
  TypedKey k = key(kSpace, press, controlAlt);
  // This mark is what lets the machine act on the key later instead of typing it again as a space.
  // Going away is the exception: the hot key has not acted by then, so it goes back as "space+
  // space-".
  k.hotKey = kGrab;
  // The hand-off travels with the key, so that the machine knows what the press is to do with the
  // keyboard when it acts on it later.
  return H::KeyTyped{k, PressHandOff{PressHandOff::Kind::holdForWindow, 0}};
}

// However long the press takes (an application that answers every call late, under the messaging
// timeout each), it takes its last step within kPressHoldLimit of its start, through its waits: a
// press that has not by then is given up (RanOut) and closes its menus while the keys stay held,
// for kRanOutCloseLimit at most; then they go back to the person, and what was typed for the press
// is withheld. A press past its last step finishes without the hold. A hot key is never withheld:
// it acts once the hold ends, and the keys after it go to its panel.
TEST(KeyboardHandOff, AHoldEndsAtItsLimitAndAHotKeyItKeptActsOnceItEnds) {
  const std::string toPanel = "send to " + std::to_string(kPanel) + ":";
  // Logged when the keyboards are really let go at the limit: past the last step, in a wait for an
  // opened window, with a hot key already kept, or when the closing time has run out too.
  const std::string limitLog =
      "log: the keys were held for a whole messaging timeout; the keyboard is let go, and what was "
      "typed for the press is withheld";
  const std::string ranOutLog =
      "log: the keys were held for a whole messaging timeout before the press's last step: the "
      "press is given up, and the keys stay held while it closes its menus";
  // The same timer is set again, now with the closing limit. A second HoldLimitPassed therefore
  // means that the closing took too long, and the keyboards are then released although the press
  // has not ended.
  const std::vector<std::string> ranOut = {
      ranOutLog, "press 1 ran out",
      "hold limit " + std::to_string(handoff::kRanOutCloseLimit.count())};
  // A kept hot key starts the ordinary hold when it acts: after the late notice come the grab, the
  // thaw and the deadline, and the keys typed after it wait for the panel. A release kept with it
  // follows as a plain "released".
  const std::vector<std::string> hotKeyActs = {"pressed (kept by the hold)", "grab", "thaw", kHold};
  // Where the press stands decides what the limit does. Before the last step the press runs out,
  // and its shortcut and last step give no action any more; past the last step the keyboards are
  // let go at once. With a hot key already kept, the limit also ends the hold directly, with no
  // "ran out": nothing but the hot key was typed in that row, so it reads "withhold 0 of press 1",
  // and the hot key acts. An owner's wait is answered no before the press is given up.
  expectEach({
      {"the limit passes before the last step: the press is given up, and the keys stay held, its "
       "shortcut not typed, until it has ended; then the keys typed for it are withheld",
       sequence(H::PressStarted{1}, H::KeyboardAwaited{1}, H::KeyboardBack{}, typed("ab"),
                H::HoldLimitPassed{}, H::PressTypes{1, controlC()}, H::LastStep{1},
                pressEnded(1, PressOutcome::refused), typed("c")),
       then({"hold keyboards", kPressHold, "watch focus", kFocusLimit, "unwatch focus",
             "press 1: keyboard back", "no deadline"},
            then(ranOut, {"release keyboards", "no hold limit", "withhold 2 of press 1",
                          "no deadline", "replay: c+ c-"})),
       H::Phase::idle},
      {"a close that outlasts its own limit: the keys go then",
       sequence(H::PressStarted{1}, typed("a"), H::HoldLimitPassed{}, H::HoldLimitPassed{}),
       then({"hold keyboards", kPressHold},
            then(ranOut, {limitLog, "release keyboards", "no hold limit", "withhold 1 of press 1",
                          "no deadline"})),
       H::Phase::idle},
      {"past its last step the press finishes without the hold: the keys typed are withheld, and "
       "its shortcut and end change nothing",
       sequence(H::PressStarted{1}, H::LastStep{1}, typed("ab"), H::HoldLimitPassed{},
                H::PressTypes{1, controlC()}, pressEnded(1, PressOutcome::pressed), typed("c")),
       {"hold keyboards", kPressHold, limitLog, "release keyboards", "no hold limit",
        "withhold 2 of press 1", "no deadline", "replay: c+ c-"},
       H::Phase::idle},
      {"the limit passes during a wait: the owner is answered no, and the press is given up",
       sequence(H::PressStarted{1}, H::KeysUpAwaited{1}, typed("a"), H::HoldLimitPassed{}),
       then({"hold keyboards", kPressHold, "watch keys", kKeysUp, "unwatch keys",
             "press 1: keys not up"},
            ranOut),
       H::Phase::pressing},
      {"the hot key typed while a press out of time closes its menus: it acts once the press has "
       "ended, and the keys after it wait for the panel",
       sequence(H::PressStarted{1}, typed("a"), H::HoldLimitPassed{}, heldHotKey(true),
                heldHotKey(false), typed("b"), pressEnded(1, PressOutcome::refused),
                H::WindowTookKeys{kPanel}),
       then(then({"hold keyboards", kPressHold}, ranOut),
            then({"release keyboards", "no hold limit", "withhold 1 of press 1", "no deadline"},
                 then(hotKeyActs, {"released", toPanel + " b+ b-", "ungrab", "no deadline"}))),
       H::Phase::idle},
      {"the limit passes while the keys wait for a window the press opened: withheld too",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::HoldLimitPassed{}),
       {"hold keyboards", kPressHold, kGrace, limitLog, "release keyboards", "no hold limit",
        "withhold 1 of press 1", "no deadline"},
       H::Phase::idle},
      {"a limit that passes with no press holding is nothing",
       sequence(H::HoldLimitPassed{}),
       {},
       H::Phase::idle},
      {"the hot key typed during a press into a stopped application: the keys before it are "
       "withheld, it shows the panel, and the keys after it wait for the panel",
       sequence(H::PressStarted{1}, typed("a"), heldHotKey(true), heldHotKey(false), typed("b"),
                pressEnded(1, PressOutcome::unanswered), H::WindowTookKeys{kPanel}),
       then({"hold keyboards", kPressHold, "release keyboards", "no hold limit",
             "withhold 1 of press 1", "no deadline"},
            then(hotKeyActs, {"released", toPanel + " b+ b-", "ungrab", "no deadline"})),
       H::Phase::idle},
      {"the hot key still down as the limit passes: it acts, and its release comes as a hot key's",
       sequence(H::PressStarted{1}, heldHotKey(true), H::HoldLimitPassed{}, release()),
       then({"hold keyboards", kPressHold, limitLog, "release keyboards", "no hold limit",
             "withhold 0 of press 1", "no deadline"},
            then(hotKeyActs, {"released"})),
       H::Phase::holding},
      {"the hot key typed while the keys wait for a window the press opened: the keys before it "
       "go to that window, then it acts",
       sequence(H::PressStarted{1}, typed("a"), pressEnded(1, PressOutcome::pressed),
                H::WindowListed{kNote}, heldHotKey(true), heldHotKey(false),
                H::WindowActivated{kNote}),
       then({"hold keyboards", kPressHold, kGrace, "release keyboards", "no hold limit",
             "replay: a+ a-", "no deadline"},
            then(hotKeyActs, {"released"})),
       H::Phase::holding},
      {"going away with a hot key held: it goes back with the rest",
       sequence(H::PressStarted{1}, heldHotKey(true), heldHotKey(false), H::Stopped{}),
       {"hold keyboards", kPressHold, "release keyboards", "no hold limit", "replay: space+ space-",
        "no deadline"},
       H::Phase::idle},
  });
}

// Auto-repeat arrives as presses without releases for as long as the key is held.
TEST(KeyboardHandOff, AHotKeyHeldTenSecondsIsOnePressAndOneRelease) {
  // The machine must know a repeat from a new press by the key it already has down. The panel
  // takes the keys first, so from then on the grab stays only for the hot key's release.
  H machine;
  std::vector<H::Event> events = {press(), H::WindowTookKeys{kPanel}};
  // 660 ms to the first repeat, then 25 a second, a release check every 100 ms meanwhile.
  for (int ms = 660; ms < 10000; ms += 40) {
    // Gives 234 repeats in all, from 660 ms to 9980 ms in steps of 40. None of them may be
    // announced or grab the keyboard again.
    events.push_back(press());
    // Picks one repeat out of each full stretch of 100 ms. The steps of 40 leave the remainders
    // 60, 0, 40, 80 and 20 in turn, and 0 and 20 are under 40, so a check comes at 700, 820, 900,
    // 1020 and so on. Each says the key is still down, and the machine must keep waiting.
    if (ms % 100 < 40) events.push_back(deadline(true));
  }
  events.push_back(release());
  int presses = 0, releases = 0, grabs = 0, ungrabs = 0;
  for (const std::string& action : run(machine, events)) {
    presses += action == "pressed";
    releases += action == "released";
    grabs += action == "grab";
    ungrabs += action == "ungrab";
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(ungrabs, 1);
  EXPECT_EQ(machine.phase(), H::Phase::idle);
  // No hot key may be left down, or its next press would be taken for a repeat and not be
  // announced.
  EXPECT_TRUE(machine.down().empty());
}

// H::replayable turns the held strokes into ones that leave the keyboard as it was. A release
// whose press is not in the list is dropped. A modifier pressed and not let go is dropped, since
// it is still down on the keyboard. A letter pressed and not let go gets its release right behind
// its press: a+ b+ b- becomes a+ a- b+ b-. Repeated presses of one letter stay, with one release
// at the end.
TEST(KeyboardHandOff, AReplayLeavesNoKeyDownAndKeepsTheModifiersOfItsLetters) {
  const struct {
    const char* name;
    std::vector<TypedKey> held;
    std::string replayed;
  } cases[] = {
      {"letters typed in full",
       {key(38, true), key(38, false), key(56, true), key(56, false)},
       " a+ a- b+ b-"},
      {"a capital: Shift pressed and let go among the held keys",
       {key(50, true), key(38, true), key(38, false), key(50, false)},
       " Shift+ a+ a- Shift-"},
      {"the hot key's Shift let go after the press: the keyboard has it up already",
       {key(50, false), key(38, true), key(38, false)},
       " a+ a-"},
      {"Shift still held: the keyboard has it down already",
       {key(50, true), key(38, true), key(38, false)},
       " a+ a-"},
      {"a letter still held is let go at once",
       {key(38, true), key(56, true), key(56, false)},
       " a+ a- b+ b-"},
      {"an auto-repeated letter repeats",
       {key(38, true), key(38, true), key(38, false)},
       " a+ a+ a-"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(H::replayable(c.held)), c.replayed) << c.name;
}

// The modifier mapping of a US keyboard: Shift, Caps Lock, Control, Alt on Mod1, Num Lock on Mod2.
ModifierKeys usModifiers() {
  ModifierKeys m;
  // The index is the number of the modifier's bit in an X state: Shift, Lock, Control, then Mod1
  // to Mod5. An empty set is a bit that no key sets.
  m.byBit = {{{kShift}, {66}, {kControl}, {kAlt}, {77}, {}, {}, {}}};
  // The bits whose modifier counts only while its key is down. Bits 1 and 4 are left out, since
  // Caps Lock and Num Lock are toggled, not held, and a replay must not press them for the sake of
  // a key's state.
  m.held = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7);
  return m;
}

std::string strokes(const std::vector<FakeKey>& keys) {
  std::string out;
  for (const FakeKey& k : keys) out += " " + kNames.at(k.keycode) + (k.press ? "+" : "-");
  return out;
}

// Keys go back to the application with the modifiers they were typed with, whatever is held when
// they are typed again: the hot key's own modifiers, mostly, let go a moment after its key.
TEST(KeyboardHandOff, KeysTypedAgainCarryTheModifiersTheyWereTypedWith) {
  constexpr unsigned shift = 1u << 0, lock = 1u << 1, control = 1u << 2, alt = 1u << 3,
                     numLock = 1u << 4;
  const struct {
    const char* name;
    std::vector<TypedKey> keys;
    // Two ways a modifier can be down as the replay begins: released ones are let go for it and
    // have to be pressed again where a key needs them; stuck ones stay down, and the replay cannot
    // take them away.
    std::set<unsigned> released, stuck;
    // What is typed, with the modifier strokes the machine adds. A capital shows Shift+ and Shift-
    // once each: the recorded strokes of Shift and the bit in the letter's state come out as one
    // pair.
    std::string typed;
  } cases[] = {
      {"letters typed once Ctrl and Shift were up, both down again at the replay: let go, not "
       "pressed again",
       {key(38, true), key(38, false), key(56, true), key(56, false)},
       {kControl, kShift},
       {},
       " a+ a- b+ b-"},
      {"a letter typed while Ctrl was still down, let go for the replay: the same key again for it",
       {key(38, true, control), key(38, false, control)},
       {kControl},
       {},
       " Control+ a+ a- Control-"},
      {"a capital among small letters",
       {key(kShift, true), key(38, true, shift), key(38, false, shift), key(kShift, false, shift),
        key(56, true), key(56, false)},
       {},
       {},
       " Shift+ a+ a- Shift- b+ b-"},
      {"the modifiers change between two letters",
       {key(38, true, control), key(38, false, control), key(56, true, alt), key(56, false, alt)},
       {},
       {},
       " Control+ a+ a- Control- Alt+ b+ b- Alt-"},
      {"Alt held where nothing lets it go: Ctrl is still added, Alt cannot be taken away",
       {key(38, true, control | alt), key(38, false, control | alt), key(56, true), key(56, false)},
       {},
       {kAlt},
       " Control+ a+ a- Control- b+ b-"},
      {"Caps Lock and Num Lock stay as they are",
       {key(38, true, lock | numLock), key(38, false, lock | numLock)},
       {},
       {},
       " a+ a-"},
  };
  for (const auto& c : cases) {
    // Each letter is compared with the modifiers down at that point, and only the difference is
    // typed. With Ctrl let go, a letter whose state has the Control bit gives " Control+ a+ a-
    // Control-", and Control goes up again after it. Between a letter with Control and one with
    // Alt, Control goes up before Alt goes down. With Alt stuck, a letter that needs Control and
    // Alt gets only Control, and b, typed without either, comes out with no strokes around it.
    EXPECT_EQ(strokes(H::typedAgain(c.keys, usModifiers(), c.released, c.stuck)), c.typed)
        << c.name;
  }
}

// A replay lets go of the modifiers the person holds only where a key was typed without them.
TEST(KeyboardHandOff, AReplayKeepsDownTheModifiersEveryKeyWasTypedWith) {
  // A held modifier is let go as soon as one letter lacks its bit. Ctrl is down in each row: c was
  // typed with it and asks for nothing, while a, typed with state 0, puts Ctrl in the set. The
  // states of modifier keys do not count: Shift pressed with state 0 lets nothing go.
  constexpr unsigned control = 1u << 2;
  const struct {
    const char* name;
    std::vector<TypedKey> keys;
    std::set<unsigned> down, letGo;
  } cases[] = {
      {"Ctrl held on for Ctrl+C after the hot key: it stays down",
       {key(54, true, control), key(54, false, control)},
       {kControl},
       {}},
      {"a letter typed without Ctrl: Ctrl goes up for it",
       {key(54, true, control), key(54, false, control), key(38, true), key(38, false)},
       {kControl},
       {kControl}},
      {"nothing typed but modifiers: nothing is let go",
       {key(kShift, true, 0), key(kShift, false, 1)},
       {kControl},
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(H::modifiersToLetGo(c.keys, usModifiers(), c.down), c.letGo) << c.name;
}

// A hot key typed during a press, or a click on a held pointer: the person moved on. A press that
// has taken its last step (its Return, shortcut or action) finishes first, and the hot key acts
// once it has ended; one that has not is given up (MovedOn: it takes no further step) and the hot
// key acts: at once, or, within the press's first kQuickPress (a hot key typed right behind a quick
// press's Return), once that has passed without the last step. The keyboards stay held until the
// press has ended (its menus closed); then what was typed for it is withheld and what was typed
// after the hot key waits for its panel.
TEST(KeyboardHandOff, AHotKeyTypedDuringAPressGivesItUpUnlessItTookItsLastStep) {
  const std::string toPanel = "send to " + std::to_string(kPanel) + ":";
  const std::string quick = "quick limit " + std::to_string(handoff::kQuickPress.count());
  // The order of giving up: the deadline is cleared, the reason logged, and the press reported as
  // moved on from. The keyboards stay held, so no release of them stands here.
  const std::vector<std::string> givenUp = {
      "no deadline",
      "log: a hot key typed or a click before the press's last step gives the press up; the keys "
      "typed for it are withheld once it has ended",
      "moved on from press 1"};
  // The end of the hold clears both timers that started with it. The quick limit is cleared even
  // when it has already passed.
  const std::vector<std::string> released = {"release keyboards", "no hold limit",
                                             "no quick limit"};
  // The list for a hot key that acts only once the press has ended. One that acts during the hold
  // shows "pressed (kept by the hold)" alone, and its grab and deadline follow when the keyboards
  // have been released.
  const std::vector<std::string> hotKeyActs = {"pressed (kept by the hold)", "grab", "thaw", kHold};
  // In the first row the hot key is typed within the quick time and waits. When that passes
  // without a last step, the press is given up and the hot key announced, with the keyboards still
  // held. The panel's taking the keys gives no action then. At the press's end a is withheld, the
  // keyboard grabbed and the kept release announced, and b goes to the panel when it next takes
  // the keys. A last step that comes before the quick time is over keeps the press instead, and
  // the hot key waits for its end.
  const std::vector<Sequence> cases = {
      {"typed on the held keyboard within the quick time, which passes without the last step: "
       "it acts then; at the press's end the keys before it are withheld, the ones after it go "
       "to its panel",
       sequence(H::PressStarted{1}, typed("a"), heldHotKey(true), heldHotKey(false), typed("b"),
                H::QuickPressOver{}, H::WindowTookKeys{kPanel},
                pressEnded(1, PressOutcome::refused), H::WindowTookKeys{kPanel}),
       then(then({"hold keyboards", kPressHold, quick}, givenUp),
            then({"pressed (kept by the hold)"},
                 then(released, {"withhold 1 of press 1", "no deadline", "grab", kHold, "released",
                                 toPanel + " b+ b-", "ungrab", "no deadline"}))),
       H::Phase::idle},
      {"typed after the quick time, while the press waits for the keyboard: given up at once",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, H::KeyboardAwaited{1}, typed("a"),
                heldHotKey(true), pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick, "watch focus", kFocusLimit, "unwatch focus",
                  "press 1: keyboard not back"},
                 givenUp),
            then({"pressed (kept by the hold)"},
                 then(released, {"withhold 1 of press 1", "no deadline", "grab", kHold}))),
       H::Phase::holding},
      {"reaching its own grab after the quick time: it acts at once and the press is given up",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, typed("a"),
                press(PressHandOff::Kind::giveToWindow, kEditor), typed("b"),
                pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick, "pressed", "thaw"}, givenUp),
            then(released, {"withhold 1 of press 1", "no deadline", "replay: b+ b-"})),
       H::Phase::idle},
      {"at its last step the press finishes: the keys typed for it go, then the hot key acts",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, typed("a"), H::LastStep{1},
                heldHotKey(true), pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick}, released),
            then({"replay: a+ a-", "no deadline"}, hotKeyActs)),
       H::Phase::holding},
      {"the last step taken within the quick time after the hot key: the press finishes",
       sequence(H::PressStarted{1}, heldHotKey(true), H::LastStep{1}, H::QuickPressOver{},
                typed("a"), pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick}, released),
            then({"no deadline"}, hotKeyActs)),
       H::Phase::holding},
      {"a click on a held pointer after the quick time, before the last step: given up at once, "
       "and the keys typed for it are withheld",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, typed("a"), H::PointerPressed{},
                pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick}, givenUp),
            then(released, {"withhold 1 of press 1", "no deadline"})),
       H::Phase::idle},
      {"a click at the last step: the press finishes, and the keys typed for it go",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, typed("a"), H::LastStep{1},
                H::PointerPressed{}, pressEnded(1, PressOutcome::refused)),
       then(then({"hold keyboards", kPressHold, quick}, released),
            {"replay: a+ a-", "no deadline"}),
       H::Phase::idle},
      {"a press given up takes no last step, types nothing, and ends as given up even as pressed",
       sequence(H::PressStarted{1}, H::QuickPressOver{}, heldHotKey(true), H::LastStep{1},
                H::PressTypes{1, controlC()}, pressEnded(1, PressOutcome::pressed)),
       then(then({"hold keyboards", kPressHold, quick}, givenUp),
            then({"pressed (kept by the hold)"},
                 then(released, {"withhold 0 of press 1", "no deadline", "grab", kHold}))),
       H::Phase::holding},
  };
  for (const auto& c : cases) {
    H machine;
    // The quick limit has to be among the actions here, which expectEach would leave out. In the
    // last row it shows that a press given up stays so: its last step and shortcut give no action,
    // and its end as pressed withholds and starts no grace.
    EXPECT_EQ(run(machine, c.events, /*quickLimit=*/true), c.actions) << c.name;
    EXPECT_EQ(machine.phase(), c.phase) << c.name;
  }
}

// Keys typed with the keyboard focus in another program than the pressed application (the panel
// while `tavrel-cli select` presses in the background): they were typed there, not for the press.
// They go there after the press, in order, when the focus is there then; a press that withholds its
// own keys does not withhold them.
TEST(KeyboardHandOff, KeysTypedElsewhereDuringAPressGoWhereTheyWereTyped) {
  constexpr pid_t kPanelProcess = 77, kOther = 78;
  // typed leaves a key without a process, and such a key belongs to the press. This sets the
  // process that had the focus for each stroke, presses and releases alike.
  const auto aimed = [](const std::string& letters, pid_t at) {
    std::vector<H::Event> out = typed(letters);
    for (H::Event& e : out) std::get<H::KeyTyped>(e).key.aimedAt = at;
    return out;
  };
  const std::vector<std::string> start = {"hold keyboards", kPressHold};
  const std::vector<std::string> released = {"release keyboards", "no hold limit"};
  // Each key is judged by where it was aimed. A key of the press goes or is withheld by whether
  // the application has the keyboard, the third value of PressEnded; a key aimed elsewhere goes if
  // the fourth value, the process with the focus, is the one it was typed into. In the second row
  // a is withheld and b, aimed at 77 with the focus at 77, is typed. In the third b goes, and a,
  // aimed at 78, is withheld.
  expectEach({
      {"the focus still where they were typed: they go there, though the press's keyboard is "
       "elsewhere",
       sequence(H::PressStarted{1}, aimed("ab", kPanelProcess),
                H::PressEnded{1, PressOutcome::refused, true, kPanelProcess}),
       then(then(start, released), {"withhold 0 of press 1", "replay: a+ a- b+ b-", "no deadline"}),
       H::Phase::idle},
      {"the press's own keys are withheld, the others go, in order",
       sequence(H::PressStarted{1}, typed("a"), aimed("b", kPanelProcess),
                H::PressEnded{1, PressOutcome::refused, true, kPanelProcess}),
       then(then(start, released), {"withhold 1 of press 1", "replay: b+ b-", "no deadline"}),
       H::Phase::idle},
      {"the focus moved from where they were typed: they are withheld, the press's own keys go",
       sequence(H::PressStarted{1}, aimed("a", kOther), typed("b"),
                H::PressEnded{1, PressOutcome::refused, false, kPanelProcess}),
       then(then(start, released), {"withhold 1 of press 1", "replay: b+ b-", "no deadline"}),
       H::Phase::idle},
      {"at the hold's limit too: the keys typed elsewhere go there",
       sequence(H::PressStarted{1}, H::LastStep{1}, typed("a"), aimed("b", kPanelProcess),
                H::HoldLimitPassed{kPanelProcess}),
       then(then(start,
                 {"log: the keys were held for a whole messaging timeout; the keyboard is let go, "
                  "and what was typed for the press is withheld"}),
            then(released, {"withhold 1 of press 1", "replay: b+ b-", "no deadline"})),
       H::Phase::idle},
  });
}

// A press that waits for the display's turn holds the person's keys from the start (PressStarted
// then), and again once it has the turn (a keyboard another program's press held meanwhile is
// held from then on): what was typed while it waited is typed after it.
TEST(KeyboardHandOff, KeysTypedWhileAPressWaitsForItsTurnFollowIt) {
  // The second PressStarted has the same id, so it renews the hold instead of replacing the press:
  // the keyboards are held again and the limit starts anew, with a still queued. The shortcut then
  // goes first, and a and b, typed on either side of the renewal, follow in order once the press
  // has ended.
  expectEach({
      {"held from the wait, through the turn, typed after the shortcut",
       sequence(H::PressStarted{1}, typed("a"), H::PressStarted{1}, typed("b"),
                H::PressTypes{1, controlC()}, pressEnded(1, PressOutcome::refused)),
       {"hold keyboards", kPressHold, "no deadline", "hold keyboards", kPressHold, "replay: c+ c-",
        "release keyboards", "no hold limit", "replay: a+ a- b+ b-", "no deadline"},
       H::Phase::idle},
  });
}

}  // namespace
}  // namespace platform::x11
