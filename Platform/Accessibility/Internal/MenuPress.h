#pragma once

// Pressing a menu item the way a user does: its menus opened, the item selected, Return typed.
//
// The ATK bridge (GTK 3, and every other toolkit that uses it) runs an item's action inside the
// D-Bus dispatch of DoAction. When the item's handler runs a modal dialog, a key pressed in the
// dialog is forwarded to the registry while some client listens for events, and the bridge's wait
// for that answer dispatches the connection that DoAction still holds: the application deadlocks
// (docs/accessibility.md, "Pressing"). A Return typed into the open menu runs the same handler
// from the toolkit's own event loop, outside any dispatch.

#include <cstdint>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

class Backend;
class MenuSession;
struct PressRequest;

// The roles of the entries a menu runs (plain, check, radio and tear-off items).
bool isMenuEntryRole(std::uint32_t role);

// Presses a menu item under the application's menu bar with the keyboard: opens each menu on the
// way (waiting for it to show, which tells that the toolkit holds the keyboard for it), selects
// the item, types Return and waits for the menus to close. Menus that stay open are closed again
// and the press fails with kAXErrorCannotComplete; an application that stops answering once the
// key is typed is running the item, and the press counts as delivered.
// With `hold` (the person's keys held for this press) an item that has a shortcut is pressed by
// typing it into the application's window (of process `press.pid`), ahead of the held keys, which
// ends the hold. Runs on the press thread (PressThread.h) over its `session`; an application that
// did not answer in time has its menus closed on the closing thread (PressThread::closeLater)
// once it answers.
AXError pressMenuItemWithKeyboard(Backend& backend, MenuSession& session, const PressRequest& press,
                                  PressSession& hold);

}  // namespace platform::ax::detail
