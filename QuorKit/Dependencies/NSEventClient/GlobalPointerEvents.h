#pragma once

#include <cstdint>
#include <optional>

#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/RawPointer.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

namespace QuorKit {

// What a global monitor delivers for one pointer event of the session, at `location` (screen
// coordinates, the program's space): a press or release of a button (left, right, or other, with
// the button numbered as the platform counts: 0 left, 1 right, 2 middle, 3 and up the extra
// buttons), a move, or a drag with the buttons held. A wheel step (buttons 4 to 7) is a scroll of
// one line; the release that ends it is none. `eventNumber` counts the monitor's events.
std::optional<NSEventValue> globalPointerEventValue(const platform::x11::RawPointerEvent& event,
                                                    const platform::x11::ModifierMasks& masks,
                                                    CGPoint location, std::int64_t eventNumber);

}  // namespace QuorKit
