#include "Platform/Accessibility/Internal/MenuPress.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/OvertakenPress.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/X11/TypeAheadHold.h"

namespace platform::ax::detail {

namespace {

using std::chrono::milliseconds;

// GTK opens a submenu 225 ms after its entry is selected; a loaded machine adds to it.
constexpr milliseconds kOpenWait{2000};
// A menu that does not show in time is selected once more: a popup whose keyboard grab failed
// (another client held the keyboard for a moment) is not shown at all.
constexpr int kOpenAttempts = 3;
// The Return of the panel (or modifiers) may still be held when the press starts; a menu ignores
// Return with a modifier down.
constexpr milliseconds kKeysUpWait{1000};
// How long the menus may take to close once Return is typed, and how long one look at the item
// may take: an application that does not answer meanwhile is running the item's handler.
constexpr milliseconds kCloseWait{2000};
constexpr int kLookTimeoutMs = 500;
// How long the keys typed after the choice are held at most while the press gets ready, and how
// long the target's window may take to get the keyboard back from the panel.
constexpr milliseconds kHoldLimit{3000};
constexpr milliseconds kFocusWait{1000};

// The menus from the menu bar down to `item`: the menu bar, then each entry that opens the next
// menu, then the item. An error when the item does not hang under a menu bar the GTK way (an
// entry's parent is the entry that opens its menu).
struct MenuPath {
  AXError error = kAXErrorSuccess;
  ObjectPath menuBar;
  std::vector<ObjectPath> entries;  // outermost first, the item last
};
MenuPath menuPathOf(MenuSession& session, const ObjectPath& item) {
  MenuAncestry walk =
      menuAncestry(session, item, [](std::uint32_t role) { return role == ATSPI_ROLE_MENU; });
  if (walk.error != kAXErrorSuccess) return {walk.error, {}, {}};
  if (walk.end.role != ATSPI_ROLE_MENU_BAR) return {kAXErrorCannotComplete, {}, {}};
  MenuPath path{kAXErrorSuccess, walk.end.ref, {walk.chain.rbegin(), walk.chain.rend()}};
  path.entries.push_back(item);
  return path;
}

// Opens the menus on the way to the item and selects it; false when a menu would not show, or
// once a key of the person's has reached them (`overtaken`): the menus are theirs then.
bool openTo(MenuSession& session, const MenuPath& path, const std::function<bool()>& overtaken) {
  for (std::size_t i = 0; i < path.entries.size(); ++i) {
    const ObjectPath& entry = path.entries[i];
    const bool last = i + 1 == path.entries.size();
    bool shown = false;
    for (int attempt = 0; attempt < kOpenAttempts && !shown; ++attempt) {
      if (overtaken()) return false;
      // While another client holds the keyboard no try can show the menu: the caller tells why.
      if (attempt > 0 && keyboardHeldByAnotherClient()) return false;
      if (attempt > 0) session.selectInParent(entry, false);
      if (session.selectInParent(entry, true) != kAXErrorSuccess) return false;
      // The next entry shows once this entry's menu is up; the item, once it is highlighted.
      shown = (last ? waitForStates(session, entry, kOpenWait,
                                    [](std::uint64_t s) {
                                      return hasStateBit(s, ATSPI_STATE_SELECTED) &&
                                             hasStateBit(s, ATSPI_STATE_SHOWING);
                                    })
                    : waitForStates(session, path.entries[i + 1], kOpenWait, [](std::uint64_t s) {
                        return hasStateBit(s, ATSPI_STATE_SHOWING);
                      })) == StateWait::ready;
    }
    if (!shown) return false;
  }
  return true;
}

// The item's own shortcut, when typing it runs the item whatever has the keyboard in its window:
// a combination with Ctrl, Alt or Super (a plain key may be the focused widget's).
std::optional<x11::Combination> shortcutOf(MenuSession& session, const ObjectPath& item) {
  NodeInfo n = session.read(item, kFieldActions | kFieldKeyBinding);
  if (n.error != kAXErrorSuccess || n.actions.empty()) return std::nullopt;
  auto accelerator = gtkAccelerator(n.actions.front().keyBinding);
  if (!accelerator) return std::nullopt;
  const x11::Combination combination{
      .keysym = accelerator->keysym,
      .shift = (accelerator->modifiers & kMenuModifierShift) != 0,
      .control = (accelerator->modifiers & kMenuModifierControl) != 0,
      .alt = (accelerator->modifiers & kMenuModifierOption) != 0,
      .super = (accelerator->modifiers & kMenuModifierNoCommand) == 0,
  };
  if (!combination.control && !combination.alt && !combination.super) return std::nullopt;
  return combination;
}

// Closes the menus on the way to the item. Clearing the menu bar's selection closes the menus
// hanging from it; but a submenu whose opening was under way when a person's Escape closed its
// parent can still show on a loaded machine, on its own, keeping the pointer and the keyboard
// grabbed. The entry that opens it stays selected in its hidden menu: such entries are let go,
// the deepest first, until none is selected.
void closeMenus(MenuSession& session, const MenuPath& path) {
  session.clearSelection(path.menuBar);
  pollUntil(kCloseWait, [&] {
    bool selected = false;
    for (auto entry = path.entries.rbegin(); entry != path.entries.rend(); ++entry) {
      const NodeInfo n = session.read(*entry, kFieldStates);
      if (n.error != kAXErrorSuccess || !hasStateBit(n.states, ATSPI_STATE_SELECTED)) continue;
      session.selectInParent(*entry, false);
      selected = true;
    }
    return !selected;
  });
}

// Whether the window with the keyboard focus is the application's (the panel hands it back as the
// press starts).
bool focusComesTo(x11::TypeAheadHold& hold, std::optional<pid_t> pid) {
  return pid && pollUntil(kFocusWait, [&] { return hold.focusedProcess() == *pid; });
}

}  // namespace

bool isMenuEntryRole(std::uint32_t role) {
  return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_TEAROFF_MENU_ITEM;
}

AXError pressMenuItemWithKeyboard(Backend& backend, const ObjectPath& item) {
  backend.requireBackendThread("pressMenuItemWithKeyboard");
  // Keys typed from here on wait until the press has typed its own, so that they reach what the
  // item opens rather than an open menu (where a letter is another item's mnemonic) or the
  // document. Every return lets them go (the hold's destructor), and so does the hold's own limit.
  auto hold = x11::TypeAheadHold::start(kHoldLimit);
  const auto session = MenuSession::over(backend);
  NodeInfo target = session->read(item, kFieldRole | kFieldStates);
  if (target.error != kAXErrorSuccess) return target.error;
  if (!isMenuEntryRole(target.role)) return kAXErrorActionUnsupported;
  // What DoAction refuses: the toolkit does not run a disabled entry.
  if (!hasStateBit(target.states, ATSPI_STATE_ENABLED) ||
      !hasStateBit(target.states, ATSPI_STATE_SENSITIVE))
    return kAXErrorCannotComplete;
  const MenuPath path = menuPathOf(*session, item);
  if (path.error != kAXErrorSuccess) return path.error;

  pollUntil(kKeysUpWait, [] { return !returnOrModifierDown(); });
  if (hold) {
    // Typed into the window, the item's shortcut runs the item as it would for the person, and
    // what they typed meanwhile follows it in the same stream of keys.
    if (auto shortcut = shortcutOf(*session, item);
        shortcut && focusComesTo(*hold, backend.pidForBus(item.bus))) {
      hold->finish({*shortcut});
      return kAXErrorSuccess;
    }
    // The menus take the keyboard: GTK does not show a menu whose keyboard grab fails. What was
    // held so far follows the item.
    hold->letGo();
  }
  // A key typed while the menus are open reaches them: a letter is another item's mnemonic, and
  // Escape closes one. Either way the press is no longer the person's last word.
  // Counted up to the press's own Return only: what follows it is typed for what the item opens.
  const auto overtaken = [&hold] { return hold && hold->keyTypedSinceLetGo(); };
  const auto fail = [&](bool mayBeOvertaken) {
    closeMenus(*session, path);
    if (mayBeOvertaken && overtaken())
      if (const auto pid = backend.pidForBus(item.bus)) noteOvertakenPress(*pid);
    return kAXErrorCannotComplete;
  };
  if (!openTo(*session, path, overtaken)) return fail(true);
  // A key typed since the item was selected may have moved the selection or run another item.
  if (overtaken()) {
    const NodeInfo now = session->read(item, kFieldStates);
    if (now.error != kAXErrorSuccess || !hasStateBit(now.states, ATSPI_STATE_SELECTED) ||
        !hasStateBit(now.states, ATSPI_STATE_SHOWING))
      return fail(true);
  }
  if (!session->typeKey(XK_Return)) return fail(true);
  // Activating the item closes its menus before its handler runs; an application that does not
  // answer is busy in the handler (or rebuilt the menu).
  if (!pollStates(
          *session, item, kCloseWait,
          [](const StatesRead& r) {
            return r.error != kAXErrorSuccess || !hasStateBit(r.states, ATSPI_STATE_SELECTED) ||
                   !hasStateBit(r.states, ATSPI_STATE_SHOWING);
          },
          kLookTimeoutMs))
    return fail(false);
  return kAXErrorSuccess;
}

}  // namespace platform::ax::detail
