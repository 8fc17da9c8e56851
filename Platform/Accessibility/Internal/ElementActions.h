#pragma once

// What setting "AXSelected" does to an object, the way its toolkit runs it without harm to the
// application ("AXPress" runs on the application's press lane, PressLane.h).

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

class Backend;

// Selects or deselects the object in its parent. `itself`: the element stands for the object
// itself (not for the menu a GTK entry opens); a Qt menu item is then highlighted in its menu.
AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself);

}  // namespace platform::ax::detail
