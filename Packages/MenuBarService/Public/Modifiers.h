#pragma once

// The modifiers of a menu item's shortcut are the hot-key kit's: one type for the Carbon mask, the
// toolkit's flag mask and the display symbols, so a shortcut read from a menu compares equal to a
// recorded hot key.

#include "QuorKit/Features/HotKeyManager/Modifiers.h"

namespace MenuBarService {

using Modifiers = QuorKit::Modifiers;

}  // namespace MenuBarService
