#pragma once

// The timing of the keyboard's hand-off between a hot-key press, the panel it opens, the window
// manager and the application the keyboard goes back to: the hot-key grabber's hold, the panel's
// requests for the keyboard and its checks before resigning, the desktop follower's memory of
// focus changes, and the hold of the person's keys while a chosen row is pressed. They are set
// against each other here, so that one is never changed alone.

#include <chrono>
#include <cstddef>

namespace platform::x11::handoff {

using namespace std::chrono_literals;

// clang-format off
// Keys typed after a press that opens a window wait this long for it; then they go back to the
// application. Well above kActivationAttempts × kActivationRetry, the time the panel spends asking
// for the keyboard, so that only a panel that does not come at all (or a loaded machine that
// takes longer than a person waits) sends the query to the application.
inline constexpr auto        kHoldLimit               = 1500ms;
// While a hot key is down and its release may reach another client (its modifiers let go first),
// the keyboard's state is read this often; far below the time a person needs to press it again,
// so a lost release never makes the next press pass for auto-repeat.
inline constexpr auto        kReleaseCheck            = 100ms;
// The window manager may map the panel a moment after it was asked to, and ignores requests for a
// window it does not manage yet: the panel asks this many times ...
inline constexpr int         kActivationAttempts      = 5;
// ... this far apart (200 ms in all, inside kHoldLimit).
inline constexpr auto        kActivationRetry         = 40ms;
// When Qt says the panel lost the keyboard, the window manager's word is read again this often ...
inline constexpr auto        kResignCheck             = 100ms;
// ... and, while the manager names no window or still the one in front before the panel, this
// many times (2 s) before the panel resigns all the same: longer than kHoldLimit, since a loaded
// machine that takes that long to show the panel takes as long to name it active.
inline constexpr int         kUnconfirmedResignChecks = 20;
// The client windows' focus changes the desktop follower keeps between two looks: the window
// activated just before the hot key is among them unless a person switched windows more often
// than this within one look (a few milliseconds, or a kHoldLimit on a loaded machine).
inline constexpr std::size_t kFocusesKept             = 16;
// A chosen row's press holds the person's keyboards until its owner ends it, on every outcome, and
// takes its last step within this long from its start, whatever it waits for: the accessibility
// layer's messaging timeout (kAXDefaultMessagingTimeout), the one wait a person is told a press
// may cost. An application that answers every call late (under that timeout each) would otherwise
// keep the keyboard for as long as the press takes. A press past it without its last step is given
// up and closes its menus while the keys stay held (kRanOutCloseLimit); then the keyboards go back
// to the person and what they typed for the press is withheld. A press past it after its last step
// finishes without the hold.
inline constexpr auto        kPressHoldLimit          = 6000ms;
// A press that has not taken its last step when kPressHoldLimit passes is given up, and closes the
// menus it opened while the keys stay held: for at most this long (a press's close,
// platform::kPressCloseTime), after which they go back to the person all the same.
inline constexpr auto        kRanOutCloseLimit        = 6000ms;
// A hot key typed during a press gives it up (the person moved on: it takes no further step) unless
// the press has taken its last step, which it then finishes. Not within this long from the press's
// start: a quick press, which the person typed the hot key right behind, runs first. Past it a
// press that still waits on its application is given up at once.
inline constexpr auto        kQuickPress              = 2000ms;
// After Return the panel hides and the application is asked to take its keyboard back; the chosen
// row's effect waits this long for it before the press, then goes ahead all the same. The wait is
// the hot-key machine's (KeyboardAwaited, in `pressing`): the grabber hears of each focus change
// in the application's client windows and applies the rule then (FocusReturn.h), nothing polls;
// it counts towards the hold's kPressHoldLimit ...
inline constexpr auto        kFocusReturnLimit        = 1500ms;
// ... and the press through the menus this long for the person to let go of Return and the
// modifiers on a keyboard nothing holds (a menu ignores Return with a modifier down): the same
// machine's wait (KeysUpAwaited), ended by the grabber's look at each key let go anywhere (XInput
// 2's raw releases on the root window).
inline constexpr auto        kKeysUpWait              = 1000ms;
// After a press that ran the item the held keys wait for a window the item opens (the window
// manager lists it, then names it active), in the machine's awaitingWindow phase: from the press's
// end, this long for one to be listed (or created) at all, and this long in all for it to get the
// keyboard. A
// press answers before its window is up (Qt answers DoAction once the handler asked for the
// window; GTK closes its menus first), so every toolkit needs it; only a modal dialog would not.
inline constexpr auto        kOpenedWindowGrace       = 200ms;
inline constexpr auto        kOpenedWindowLimit       = 1000ms;
// A press ends at the first call the application leaves unanswered, or at its deadline
// (platform::pressDeadline): nothing waits for it again, and the held keys are withheld. The menus
// the press opened in it are closed once it answers again, which its press lane waits for, with
// one look, for at most this long.
inline constexpr auto        kStoppedAppWatch         = 120000ms;
// Qt reads a batch of events before the panel handles the Return among them: the keys after it
// wait, at most this long, until the panel has acted on it (hidden for a press, or stayed) ...
inline constexpr auto        kReturnSettleLimit       = 3000ms;
// ... and keys Qt reads for the panel this long after its Return hid it were typed after that
// Return: they go to the press too.
inline constexpr auto        kStrayKeyWindow          = 1000ms;
// Qt's bridge holds each key while it asks the accessibility registry about it (up to 100 ms), and
// once nobody listens to change events it lets the next keys straight through: a key it still held
// then reaches its window after the ones typed behind it. The registry's word reaches each
// application some time after the events stop, so a read's change events stay while the keyboard
// is in a window of this process (its bridge is Qt's), and otherwise stop only in a pause of the
// person's input of at least this long (TypingPause.h).
inline constexpr auto        kTypingPause             = 400ms;
// clang-format on

static_assert(kActivationAttempts * kActivationRetry < kHoldLimit);
static_assert(kUnconfirmedResignChecks * kResignCheck > kHoldLimit);
static_assert(kReleaseCheck < kHoldLimit);
// The press's own waits for the keyboard fit in its hold.
static_assert(kFocusReturnLimit + kKeysUpWait < kPressHoldLimit);
static_assert(kQuickPress < kPressHoldLimit);
// Keys wait for a window a press opened no longer than for the panel a hot key opens.
static_assert(kOpenedWindowGrace < kOpenedWindowLimit && kOpenedWindowLimit <= kHoldLimit);
// Stray keys reach the press while it still holds.
static_assert(kStrayKeyWindow < kPressHoldLimit && kReturnSettleLimit < kPressHoldLimit);

}  // namespace platform::x11::handoff
