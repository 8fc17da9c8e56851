#pragma once

// Whether the applications called answer: how long a call waits for its answer, and since when
// they have kept calls waiting. Kept apart from Accessibility.h, which nearly everything includes.

#include <chrono>
#include <optional>

namespace platform::ax {

// How long a call waits for an application's answer unless AXUIElementSetMessagingTimeout says
// otherwise; a call not answered by then fails with kAXErrorCannotComplete.
inline constexpr std::chrono::milliseconds kAXDefaultMessagingTimeout{6000};

// Since when the applications this process calls have not answered: when the oldest call still
// waiting for one went out, or, after calls that ran out of time, the first of them, until an
// application answers again. Nothing while no application keeps a call waiting. Any thread; calls
// to the bus daemon and the registry do not count.
std::optional<std::chrono::steady_clock::time_point> applicationsSilentSince();

}  // namespace platform::ax
