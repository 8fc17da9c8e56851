#pragma once

// Whether the applications called answer: how long a call waits for its answer, and since when
// they have kept calls waiting. Kept apart from Accessibility.h, which nearly everything includes.

#include <chrono>
#include <optional>

namespace platform::ax {

// How long a call waits for an application's answer unless AXUIElementSetMessagingTimeout says
// otherwise; a call not answered by then fails with kAXErrorCannotComplete.
inline constexpr std::chrono::milliseconds kAXDefaultMessagingTimeout{6000};

// The calls of one press (run under pressCallLocals(): the checks just before it and the press
// itself) may be answered this late in all, counting what each call waited past kAXPromptAnswer;
// then nothing more is sent (a call under way still waits its own timeout) and the press fails as
// busy: an application that answers every call late, under its timeout each, no longer keeps the
// press going for as long as its menus take. A press through dozens of submenus of an application
// that answers promptly, if busy opening them, takes its time: its thousands of looks are not
// counted. For an application that answers every call 2 s late, the press's waits stay within
// about this limit and its last call's lateness, and its wait for the menus it opened to close
// within one messaging timeout and kAXMenuBarLetGoLimit more; from Return, add the keyboard's
// waits before the press's calls (kFocusReturnLimit and kKeysUpWait).
inline constexpr std::chrono::milliseconds kAXPressCallsLimit = kAXDefaultMessagingTimeout;
// Once the application answers the close of the menus such a press opened, how long the press
// still waits for its menu bar to let go of the keyboard and the pointer (an Escape typed into it
// once its grab has lasted a moment): the process that ends with the press (tavrel-cli) leaves no
// grab behind in an application that was only late.
inline constexpr std::chrono::milliseconds kAXMenuBarLetGoLimit{5000};
// All the waits of one press, prompt ones included, may take this long: an application that
// answers every call just within kAXPromptAnswer is never late, yet a press through its menus
// would otherwise go on for as long as it has menus. A press through 62 submenus of an
// application that answers promptly waits a few seconds in all.
inline constexpr std::chrono::milliseconds kAXPressWaitsLimit = 5 * kAXDefaultMessagingTimeout;
// An answer within this long is prompt: nothing of it counts against kAXPressCallsLimit.
inline constexpr std::chrono::milliseconds kAXPromptAnswer{200};

// Since when the applications this process calls have not answered: when the oldest call still
// waiting for one went out, or, after calls that ran out of time, the first of them, until an
// application answers again. Nothing while no application keeps a call waiting. Any thread; calls
// to the bus daemon and the registry do not count.
std::optional<std::chrono::steady_clock::time_point> applicationsSilentSince();

}  // namespace platform::ax
