#pragma once

// What "AXPress" and setting "AXSelected" do to an object, each the way its toolkit runs it
// without harm to the application (docs/accessibility.md, "Pressing").

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

class Backend;

// Runs the object's first action. Qt's bridge runs it from its own event loop, so DoAction is
// called; on any other toolkit a menu entry is pressed with the keyboard (MenuPress.h), for the
// press `hold` (the person's keys held for it; PressSession::none() holds nothing). Called off the
// backend thread: what is cached is decided there, and a keyboard press runs on the press thread
// (PressThread.h) while the caller waits.
AXError pressObject(Backend& backend, const ObjectPath& ref, PressSession& hold);

// Selects or deselects the object in its parent. `itself`: the element stands for the object
// itself (not for the menu a GTK entry opens); a Qt menu item is then highlighted in its menu.
AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself);

}  // namespace platform::ax::detail
