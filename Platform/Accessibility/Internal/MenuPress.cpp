#include "Platform/Accessibility/Internal/MenuPress.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/TypeAheadHold.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;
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
constexpr milliseconds kPollInterval{10};

bool has(std::uint64_t states, AtspiStateType s) {
  return (states >> s) & 1u;
}

x11::Connection* keyboardConnection() {
  // Backend thread only, like everything else here.
  static std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  return connection.get();
}

bool keysHeld() {
  static const std::vector<KeySym> kKeys = {
      XK_Return, XK_KP_Enter, XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R,        XK_Alt_L,
      XK_Alt_R,  XK_Super_L,  XK_Super_R, XK_Meta_L,  XK_Meta_R,    XK_ISO_Level3_Shift,
  };
  x11::Connection* c = keyboardConnection();
  return c && x11::anyKeyDown(*c, kKeys);
}

bool keyboardHeld() {
  x11::Connection* c = keyboardConnection();
  return c && x11::keyboardHeldByAnotherClient(*c);
}

void waitForKeysUp() {
  const auto end = Clock::now() + kKeysUpWait;
  while (keysHeld() && Clock::now() < end) std::this_thread::sleep_for(kPollInterval);
}

// The item's states, read with a short timeout; nullopt when the application did not answer.
struct Look {
  AXError error = kAXErrorSuccess;
  std::uint64_t states = 0;
};
Look look(Backend& backend, const ObjectPath& ref, std::optional<int> timeoutMs = {}) {
  auto reply =
      backend.call(methodCall(ref.bus, ref.path, kAccessibleIface, "GetState"), ref.bus, timeoutMs);
  if (!reply.ok()) return {reply.error, 0};
  return {kAXErrorSuccess, readStates(reply.message.get()).value_or(0)};
}

template <class Ready>
bool waitFor(Backend& backend, const ObjectPath& ref, milliseconds limit, Ready ready) {
  const auto end = Clock::now() + limit;
  for (;;) {
    Look l = look(backend, ref);
    if (l.error == kAXErrorSuccess && ready(l.states)) return true;
    if (l.error != kAXErrorSuccess && l.error != kAXErrorCannotComplete) return false;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The menus from the menu bar down to `item`: the menu bar, then each entry that opens the next
// menu, then the item. Empty when the item does not hang under a menu bar the GTK way (an entry's
// parent is the entry that opens its menu).
struct MenuPath {
  AXError error = kAXErrorSuccess;
  ObjectPath menuBar;
  std::vector<ObjectPath> entries;  // outermost first, the item last
};
MenuPath menuPathOf(Backend& backend, const ObjectPath& item) {
  MenuPath path;
  path.entries.push_back(item);
  NodeInfo at = backend.fetch({item}, kFieldParent).front();
  for (std::size_t depth = 0;; ++depth) {
    if (at.error != kAXErrorSuccess) return {at.error, {}, {}};
    if (!at.parent || at.parent->path == kNullPath) return {kAXErrorCannotComplete, {}, {}};
    NodeInfo parent = backend.fetch({*at.parent}, kFieldRole | kFieldParent).front();
    if (parent.error != kAXErrorSuccess) return {parent.error, {}, {}};
    if (parent.role == ATSPI_ROLE_MENU_BAR) {
      path.menuBar = parent.ref;
      std::reverse(path.entries.begin(), path.entries.end());
      return path;
    }
    if (parent.role != ATSPI_ROLE_MENU) return {kAXErrorCannotComplete, {}, {}};
    if (depth == kAXMenuPressDepthLimit) return {kAXErrorIllegalArgument, {}, {}};
    path.entries.push_back(parent.ref);
    at = std::move(parent);
  }
}

void clearSelection(Backend& backend, const ObjectPath& shell) {
  backend.call(methodCall(shell.bus, shell.path, "org.a11y.atspi.Selection", "ClearSelection"),
               shell.bus, kLookTimeoutMs);
}

// Opens the menus on the way to the item and selects it; false when a menu would not show.
bool openTo(Backend& backend, const MenuPath& path) {
  for (std::size_t i = 0; i < path.entries.size(); ++i) {
    const ObjectPath& entry = path.entries[i];
    const bool last = i + 1 == path.entries.size();
    bool shown = false;
    for (int attempt = 0; attempt < kOpenAttempts && !shown; ++attempt) {
      // While another client holds the keyboard no try can show the menu: the caller tells why.
      if (attempt > 0 && keyboardHeld()) return false;
      if (attempt > 0) selectInParent(backend, entry, false);
      if (selectInParent(backend, entry) != kAXErrorSuccess) return false;
      // The next entry shows once this entry's menu is up; the item, once it is highlighted.
      shown = last ? waitFor(backend, entry, kOpenWait,
                             [](std::uint64_t s) {
                               return has(s, ATSPI_STATE_SELECTED) && has(s, ATSPI_STATE_SHOWING);
                             })
                   : waitFor(backend, path.entries[i + 1], kOpenWait,
                             [](std::uint64_t s) { return has(s, ATSPI_STATE_SHOWING); });
    }
    if (!shown) return false;
  }
  return true;
}

// The item's own shortcut, when typing it runs the item whatever has the keyboard in its window:
// a combination with Ctrl, Alt or Super (a plain key may be the focused widget's).
std::optional<x11::Combination> shortcutOf(Backend& backend, const ObjectPath& item) {
  NodeInfo n = backend.fetch({item}, kFieldActions | kFieldKeyBinding).front();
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

// Whether the window with the keyboard focus is the application's (the panel hands it back as the
// press starts).
bool focusComesTo(x11::TypeAheadHold& hold, std::optional<pid_t> pid) {
  if (!pid) return false;
  const auto end = Clock::now() + kFocusWait;
  for (;;) {
    if (hold.focusedProcess() == *pid) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

bool isMenuEntryRole(std::uint32_t role) {
  return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_TEAROFF_MENU_ITEM;
}

bool typeKey(KeySym keysym) {
  x11::Connection* c = keyboardConnection();
  return c && x11::fakeKey(*c, keysym, true) && x11::fakeKey(*c, keysym, false);
}

AXError selectInParent(Backend& backend, const ObjectPath& item, bool select) {
  NodeInfo n = backend.fetch({item}, kFieldParent).front();
  if (n.error != kAXErrorSuccess) return n.error;
  if (!n.parent) return kAXErrorAttributeUnsupported;
  auto index =
      backend.call(methodCall(item.bus, item.path, kAccessibleIface, "GetIndexInParent"), item.bus);
  if (!index.ok()) return index.error;
  auto m = methodCall(n.parent->bus, n.parent->path, "org.a11y.atspi.Selection",
                      select ? "SelectChild" : "DeselectChild");
  appendInt32(m.get(), readInt32(index.message.get()).value_or(-1));
  auto reply = backend.call(std::move(m), item.bus);
  if (!reply.ok()) return reply.error;
  return readBool(reply.message.get()) == false ? kAXErrorCannotComplete : kAXErrorSuccess;
}

AXError pressMenuItemWithKeyboard(Backend& backend, const ObjectPath& item) {
  backend.requireBackendThread("pressMenuItemWithKeyboard");
  // Keys typed from here on wait until the press has typed its own, so that they reach what the
  // item opens rather than an open menu (where a letter is another item's mnemonic) or the
  // document. Every return lets them go (the hold's destructor), and so does the hold's own limit.
  auto hold = x11::TypeAheadHold::start(kHoldLimit);
  NodeInfo target = backend.fetch({item}, kFieldRole | kFieldStates).front();
  if (target.error != kAXErrorSuccess) return target.error;
  if (!isMenuEntryRole(target.role)) return kAXErrorActionUnsupported;
  // What DoAction refuses: the toolkit does not run a disabled entry.
  if (!has(target.states, ATSPI_STATE_ENABLED) || !has(target.states, ATSPI_STATE_SENSITIVE))
    return kAXErrorCannotComplete;
  const MenuPath path = menuPathOf(backend, item);
  if (path.error != kAXErrorSuccess) return path.error;

  waitForKeysUp();
  if (hold) {
    // Typed into the window, the item's shortcut runs the item as it would for the person, and
    // what they typed meanwhile follows it in the same stream of keys.
    if (auto shortcut = shortcutOf(backend, item);
        shortcut && focusComesTo(*hold, backend.pidForBus(item.bus))) {
      hold->finish({*shortcut});
      return kAXErrorSuccess;
    }
    // The menus take the keyboard: GTK does not show a menu whose keyboard grab fails.
    hold->finish();
  }
  if (!openTo(backend, path) || !typeKey(XK_Return)) {
    clearSelection(backend, path.menuBar);
    return kAXErrorCannotComplete;
  }
  // Activating the item closes its menus before its handler runs.
  const auto end = Clock::now() + kCloseWait;
  for (;;) {
    Look l = look(backend, item, kLookTimeoutMs);
    if (l.error != kAXErrorSuccess) return kAXErrorSuccess;  // busy in the handler, or rebuilt
    if (!has(l.states, ATSPI_STATE_SELECTED) || !has(l.states, ATSPI_STATE_SHOWING))
      return kAXErrorSuccess;
    if (Clock::now() >= end) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  clearSelection(backend, path.menuBar);
  return kAXErrorCannotComplete;
}

}  // namespace platform::ax::detail
