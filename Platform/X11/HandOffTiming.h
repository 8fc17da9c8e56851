#pragma once

// The timing of the keyboard's hand-off between a hot-key press, the panel it opens, the window
// manager and the application the keyboard goes back to: the hot-key grabber's hold, the panel's
// requests for the keyboard and its checks before resigning, and the desktop follower's memory of
// focus changes. They are set against each other here, so that one is never changed alone.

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
// clang-format on

static_assert(kActivationAttempts * kActivationRetry < kHoldLimit);
static_assert(kUnconfirmedResignChecks * kResignCheck > kHoldLimit);
static_assert(kReleaseCheck < kHoldLimit);

}  // namespace platform::x11::handoff
