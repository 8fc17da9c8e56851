#pragma once

// What "AXPress" and setting "AXSelected" do to an object, each the way its toolkit runs it
// without harm to the application (docs/accessibility.md, "Pressing").

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

class Backend;
class MenuSession;
struct PressRequest;

// Runs the object's first action, for the press `hold` (the person's keys held for it;
// PressSession::none() holds nothing). Called off the backend thread: what is cached is decided
// there, and the press runs on the press thread (PressThread.h) while the caller waits.
AXError pressObject(Backend& backend, const ObjectPath& ref, PressSession& hold);

// The press itself, over `session` (the press thread's). Qt's bridge runs an action from its own
// event loop, so DoAction is sent; on any other toolkit a menu entry is pressed with the keyboard
// (MenuPress.h), and an application that does not answer is sent nothing.
AXError pressOverSession(Backend& backend, MenuSession& session, const PressRequest& press,
                         PressSession& hold);

// Selects or deselects the object in its parent. `itself`: the element stands for the object
// itself (not for the menu a GTK entry opens); a Qt menu item is then highlighted in its menu.
AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself);

}  // namespace platform::ax::detail
