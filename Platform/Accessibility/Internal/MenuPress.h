#pragma once

// Pressing a menu item the way a user does: its menus opened, the item selected, Return typed.
//
// The ATK bridge (GTK 3, and every other toolkit that uses it) runs an item's action inside the
// D-Bus dispatch of DoAction. When the item's handler runs a modal dialog, a key pressed in the
// dialog is forwarded to the registry while some client listens for events, and the bridge's wait
// for that answer dispatches the connection that DoAction still holds: the application deadlocks
// (docs/accessibility.md, "Pressing"). A Return typed into the open menu runs the same handler
// from the toolkit's own event loop, outside any dispatch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/X11/XTypes.h"

namespace platform::x11 {
class PopupWatch;
}

namespace platform::ax::detail {

class MenuSession;
struct PressRequest;

// The roles of the entries a menu runs (plain, check, radio and tear-off items).
bool isMenuEntryRole(std::uint32_t role);

// The menus from the menu bar down to an item: the menu bar, then each entry that opens the next
// menu, then the item.
struct MenuPath {
  ObjectPath menuBar;
  std::vector<ObjectPath> entries;  // outermost first, the item last
  // The application's pop-up windows (x11::mappedPopups) that mapped while a press opened the
  // path, up to its last step: its menus, as X knows them. A window mapped later is the item's.
  std::set<Window> popups;
};

// What a press asks of its lane as it goes, and tells it.
struct PressSteps {
  // Whether the last step may be taken now: the press's time for it has not passed, and nobody
  // gave the press up. Asked just before it.
  std::function<bool()> mayTakeLastStep;
  // Whether the item and the entries above it still show the titles chosen, over the press's
  // session: those of `titlesRead` as read while their menus opened, the others read now. Asked
  // just before the last step.
  std::function<bool(MenuSession&)> stillNamed;
  // The titles of the outermost entries of the path the press was chosen by (PressRequest::levels),
  // read as their menus opened; the item's is always read at the last step.
  std::vector<std::string> titlesRead;
  // The last step was taken: the item runs.
  std::function<void()> ran;
  // Why nothing was pressed, where the error alone does not say.
  AXPressRefusal refusal = AXPressRefusal::none;
  // The menus the press may have left open, for the lane to close (closeMenus).
  std::optional<MenuPath> leftOpen;
};

// Presses a menu item (`press.item`, a menu entry) under the application's menu bar with the
// keyboard: opens each menu on the way (waiting for it to show, which tells that the toolkit holds
// the keyboard for it), selects the item, checks it (`steps`), types Return and waits for the
// menus to close. The session's being given up (PressSession::holdRanOut among its reasons) stops
// it at the next call. With `hold` (the person's keys held for this press) an item that has a
// shortcut is pressed by typing it into the application's window (of process `press.pid`), ahead of
// the held keys. Fails with kAXErrorCannotComplete when a menu did not open, the menus stayed open
// after Return or the time for the last step passed, and kAXErrorInvalidUIElement when the item no
// longer shows its titles; an application that stops answering once Return is typed is running the
// item, and the press counts as delivered. What it opened is left in `steps.leftOpen` on every way
// out, for its lane to close. Runs on the application's lane.
AXError pressMenuItemWithKeyboard(MenuSession& session, const PressRequest& press,
                                  PressSession& hold, PressSteps& steps);

// How a close of menus a press opened ended.
enum class MenuClose {
  closed,   // nothing of the press's holds the keyboard any more
  pending,  // the application did not answer in time: close once it answers (closeOnceAnswering)
};

// Closes the menus on `path` that a press opened, over `session` and within its until(): clearing
// the menu bar's selection closes the menus hanging from it, Escape goes into those of its menus
// still up with the keyboard (closeOverX), and the entries still selected are let go. Without the
// bus the menus are closed over X alone. An application that does not answer in time, or whose
// menus are still up by then, is left to closeOnceAnswering.
MenuClose closeMenus(MenuSession& session, const MenuPath& path);

// The close of an application that did not answer in time, once it does (on its lane, after the
// press has ended): a read of its menu bar is waited for as long as `session` allows (its
// until()); then, holding the display's press turn (`takeTurn` answers whether it got it, and
// gives it back when the close returns), Escape goes into those of its menus still up with the
// keyboard (closeOverX), the menu bar's selection is cleared and the entries still selected are
// let go. It closes all of that or touches nothing: false when the application did not answer, or
// the turn did not come. `watch` looks at `path.popups` from the press's end: once the person has
// opened a menu again in them (PopupWatch::reopenedByThePerson), the close touches nothing more,
// and counts as done.
bool closeOnceAnswering(MenuSession& session, const MenuPath& path, x11::PopupWatch& watch,
                        const std::function<bool()>& takeTurn);

// Escape typed into the press's own menus (`popups`, MenuPath::popups), for at most `limit`: only
// while one of them is still mapped and a client holds the keyboard (their grab), one Escape at a
// time, the next only once a menu has closed after the one before. Nothing is typed once they are
// all gone, nor into a window or a grab that is not theirs: an Escape with none of them up would
// reach the application's window, or what holds the keyboard then (a window the item opened, the
// panel). Needs no bus. True once none of them is mapped, or once `notTheirs` holds: what is up
// in those windows is another opening's, which nothing is typed into.
bool closeOverX(const std::set<Window>& popups, std::chrono::milliseconds limit,
                const std::function<bool()>& notTheirs = {});

}  // namespace platform::ax::detail
