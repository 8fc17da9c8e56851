#include "Platform/Accessibility/Internal/QtMenuHighlight.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <chrono>
#include <utility>
#include <vector>

#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/Presentation.h"

namespace platform::ax::detail {

namespace {

// Qt 6.4 menus have no Selection interface (it answers an unknown interface with UnknownObject)
// and no focus action; an item's focused state is its menu's active action. ShowMenu on an item
// with a submenu makes it active and opens the submenu, but only while its menu is on screen, so
// the path down to the item is opened first. A plain item can be made active only from the
// keyboard: Down moves through the innermost open menu, which is the item's own once the path is
// open. Qt never makes a disabled item active.
constexpr std::chrono::milliseconds kPopupWait{500};
constexpr std::chrono::milliseconds kKeyWait{150};

bool showing(std::uint64_t states) {
  return hasStateBit(states, ATSPI_STATE_SHOWING);
}

AXError openAndWait(MenuSession& session, const ObjectPath& opener, const ObjectPath& popup) {
  if (AXError e = session.doFirstAction(opener); e != kAXErrorSuccess) return e;
  return waitForStates(session, popup, kPopupWait, showing) == StateWait::ready
             ? kAXErrorSuccess
             : kAXErrorCannotComplete;
}

}  // namespace

std::optional<AXError> highlightQtMenuItem(MenuSession& session, const ObjectPath& item) {
  // Qt's shape: menu bar > item > popup menu > items. The walk gives each popup and the item that
  // opens it, nearest first.
  MenuAncestry walk = menuAncestry(
      session, item, [](std::uint32_t role) { return role == ATSPI_ROLE_POPUP_MENU; }, 2);
  if (walk.error != kAXErrorSuccess) return walk.error;
  if (walk.chain.empty()) return std::nullopt;
  // ShowMenu on an item whose submenu is open closes it: open only what is closed, outermost
  // first.
  for (std::size_t i = walk.chain.size(); i >= 2; i -= 2) {
    const ObjectPath& opener = walk.chain[i - 1];
    const ObjectPath& popup = walk.chain[i - 2];
    StatesRead popupStates = session.states(popup);
    if (popupStates.error != kAXErrorSuccess) return kAXErrorInvalidUIElement;
    if (showing(popupStates.states)) continue;
    if (AXError e = openAndWait(session, opener, popup); e != kAXErrorSuccess) return e;
  }

  NodeInfo target = session.read(item, kFieldStates | kFieldChildren | kFieldParent);
  if (target.error != kAXErrorSuccess) return target.error;
  if (!target.children.empty()) {
    NodeInfo submenu = session.read(target.children.front(), kFieldRole | kFieldStates);
    if (submenu.error == kAXErrorSuccess && submenu.role == ATSPI_ROLE_POPUP_MENU) {
      // Active is not enough: an item stays active while its submenu is closed.
      if (showing(submenu.states)) return kAXErrorSuccess;
      return openAndWait(session, item, submenu.ref);
    }
  }
  if (hasStateBit(target.states, ATSPI_STATE_FOCUSED)) return kAXErrorSuccess;
  if (!hasStateBit(target.states, ATSPI_STATE_ENABLED) ||
      !hasStateBit(target.states, ATSPI_STATE_SENSITIVE))
    return kAXErrorSuccess;  // shown in its open menu; the toolkit cannot highlight it
  if (!target.parent) return kAXErrorCannotComplete;
  NodeInfo menu = session.read(*target.parent, kFieldChildren);
  if (menu.error != kAXErrorSuccess) return menu.error;
  // Down wraps around the menu: one turn more than its length has passed every item.
  for (std::size_t i = 0; i <= menu.children.size(); ++i) {
    if (!session.typeKey(XK_Down)) return kAXErrorCannotComplete;
    const StateWait wait = waitForStates(session, item, kKeyWait, [](std::uint64_t s) {
      return hasStateBit(s, ATSPI_STATE_FOCUSED);
    });
    if (wait == StateWait::ready) return kAXErrorSuccess;
    // The item or its application is gone: more keys would go to whatever is left.
    if (wait == StateWait::failed) return kAXErrorCannotComplete;
  }
  return kAXErrorCannotComplete;
}

}  // namespace platform::ax::detail
