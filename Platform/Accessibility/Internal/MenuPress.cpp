#include "Platform/Accessibility/Internal/MenuPress.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/PopupWindows.h"

namespace platform::ax::detail {

namespace {

using std::chrono::milliseconds;

const Logger& pressLog() {
  static const Logger log(logs::accessibility);
  return log;
}

// GTK opens a submenu 225 ms after its entry is selected; a loaded machine adds to it.
constexpr milliseconds kOpenWait{2000};
// A menu that does not show in time is selected once more: a popup whose keyboard grab failed
// (another client held the keyboard for a moment) is not shown at all.
constexpr int kOpenAttempts = 3;
// How long the menus may take to close once Return is typed, and how long one look at the item
// may take: an application that does not answer meanwhile is running the item's handler.
constexpr milliseconds kCloseWait{2000};
constexpr int kLookTimeoutMs = 500;
// An Escape goes into the press's menus once they have stayed up this long; a close over X is
// given the time of this many, each with the wait for its menu to close.
constexpr int kMenuEscapes = 2;
constexpr milliseconds kGrabSettle{500};
// The press's own bound on the hold's answer to whenKeysUp, which comes from the keyboard's
// thread at kKeysUpWait at the latest: a grabber that lost its X connection never answers.
constexpr milliseconds kKeysUpAnswerLimit = x11::handoff::kKeysUpWait + milliseconds(1000);

// The path from the menu bar to the item. The levels it was chosen by, when they end at the item:
// the read that listed it found each among the children of the one above (an entry's parent is the
// entry that opens its menu, the GTK way), so only the menu bar is asked for. Otherwise walked up
// from the item; an error when it does not hang under a menu bar the GTK way.
AXError menuPathOf(MenuSession& session, const PressRequest& press, MenuPath& path) {
  if (!press.levels.empty() && press.levels.back() == press.item) {
    if (press.levels.size() - 1 > kAXMenuPressDepthLimit) return kAXErrorIllegalArgument;
    const NodeInfo entry = session.read(press.levels.front(), kFieldParent);
    if (entry.error != kAXErrorSuccess) return entry.error;
    if (!entry.parent || entry.parent->path == kNullPath) return kAXErrorCannotComplete;
    path = {*entry.parent, press.levels};
    return kAXErrorSuccess;
  }
  MenuAncestry walk =
      menuAncestry(session, press.item, [](std::uint32_t role) { return role == ATSPI_ROLE_MENU; });
  if (walk.error != kAXErrorSuccess) return walk.error;
  if (walk.end.role != ATSPI_ROLE_MENU_BAR) return kAXErrorCannotComplete;
  path = {walk.end.ref, {walk.chain.rbegin(), walk.chain.rend()}};
  path.entries.push_back(press.item);
  return kAXErrorSuccess;
}

// The application's pop-up windows mapped now (none without its process); a window that maps
// later and is not among them is the press's or the item's.
std::set<Window> popupsOf(std::optional<pid_t> pid) {
  const auto c = pressXConnection();
  if (!pid || !c) return {};
  return x11::mappedPopups(*c, *pid);
}

// Those of the application's pop-ups mapped now that were not mapped `before`.
std::set<Window> popupsSince(const std::set<Window>& before, std::optional<pid_t> pid) {
  std::set<Window> now = popupsOf(pid);
  std::erase_if(now, [&](Window w) { return before.contains(w); });
  return now;
}

// Waits until the menu that the entry just selected opens shows: told by X, with no call to the
// application, as one more of its pop-ups than `shown` mapped since the press began (`before`);
// then, or without X or the process, by the next entry's showing state.
bool waitForMenu(MenuSession& session, std::optional<pid_t> pid, const std::set<Window>& before,
                 std::size_t shown, const ObjectPath& next) {
  const bool overX = pid && pressXConnection();
  if (overX && pollUntil(session.within(kOpenWait), [&] {
        return session.givenUp() || popupsSince(before, pid).size() > shown;
      }))
    return !session.givenUp();
  if (session.givenUp()) return false;
  const auto showing = [](std::uint64_t s) { return hasStateBit(s, ATSPI_STATE_SHOWING); };
  return waitForStates(session, next, overX ? milliseconds(0) : kOpenWait, showing) ==
         StateWait::ready;
}

// Opens the menus on the way to the item and selects it; false when a menu would not show, or
// the press was given up meanwhile. `asked`: how many entries, outermost first, the application
// was asked to select. Each entry costs the application a call to select it; while the toolkit
// opens its menu (GTK shows a submenu 225 ms after its entry is selected) its title and the place
// of the next entry are read, and the menu is waited for over X (waitForMenu): an application
// answering late spends its time on three calls a menu, most of them while it opens the menu
// anyway. With `readTitles` the titles go to `steps.titlesRead`, outermost first.
bool openTo(MenuSession& session, const MenuPath& path, std::optional<pid_t> pid,
            const std::set<Window>& before, bool readTitles, std::size_t& asked,
            PressSteps& steps) {
  std::optional<int> index = session.indexInParent(path.entries.front());
  for (std::size_t i = 0; i < path.entries.size(); ++i) {
    const ObjectPath& entry = path.entries[i];
    const ObjectPath& parent = i == 0 ? path.menuBar : path.entries[i - 1];
    const bool last = i + 1 == path.entries.size();
    const std::size_t shownBefore = last ? 0 : popupsSince(before, pid).size();
    std::optional<int> nextIndex;
    bool shown = false;
    for (int attempt = 0; attempt < kOpenAttempts && !shown; ++attempt) {
      if (attempt > 0) session.selectChild(parent, entry, index, false);
      if (session.givenUp()) return false;
      asked = i + 1;
      if (session.selectChild(parent, entry, index, true) != kAXErrorSuccess) return false;
      if (last) {
        // The item shows once it is highlighted.
        shown = waitForStates(session, entry, kOpenWait, [&](std::uint64_t s) {
                  return session.givenUp() || (hasStateBit(s, ATSPI_STATE_SELECTED) &&
                                               hasStateBit(s, ATSPI_STATE_SHOWING));
                }) == StateWait::ready;
      } else {
        if (attempt == 0) {
          if (readTitles && steps.titlesRead.size() == i) {
            const NodeInfo n = session.read(entry, kFieldName);
            if (n.error == kAXErrorSuccess) steps.titlesRead.push_back(n.name);
          }
          nextIndex = session.indexInParent(path.entries[i + 1]);
        }
        shown = waitForMenu(session, pid, before, shownBefore, path.entries[i + 1]);
      }
      if (!session.answering() || session.givenUp()) return false;
    }
    if (!shown) return false;
    index = nextIndex;
  }
  return true;
}

// Whether the item is the highlighted entry of a menu that shows: the one Return runs.
bool highlighted(MenuSession& session, const ObjectPath& item) {
  const StatesRead r = session.states(item);
  return r.error == kAXErrorSuccess && hasStateBit(r.states, ATSPI_STATE_SELECTED) &&
         hasStateBit(r.states, ATSPI_STATE_SHOWING);
}

// The item's own shortcut, when typing it runs the item whatever has the keyboard in its window:
// a combination with Ctrl, Alt or Super (a plain key may be the focused widget's).
std::optional<Keystroke> shortcutOf(MenuSession& session, const PressRequest& press) {
  // GTK's bridge gives the key binding with the actions, in one answer.
  NodeInfo n = session.read(
      press.item, press.toolkit == Toolkit::gtk ? kFieldActions : kFieldActions | kFieldKeyBinding);
  if (n.error != kAXErrorSuccess || n.actions.empty()) return std::nullopt;
  auto accelerator = gtkAccelerator(n.actions.front().keyBinding);
  if (!accelerator) return std::nullopt;
  const Keystroke combination{
      .keysym = accelerator->keysym,
      .shift = (accelerator->modifiers & kMenuModifierShift) != 0,
      .control = (accelerator->modifiers & kMenuModifierControl) != 0,
      .alt = (accelerator->modifiers & kMenuModifierOption) != 0,
      .super = (accelerator->modifiers & kMenuModifierNoCommand) == 0,
  };
  if (!combination.control && !combination.alt && !combination.super) return std::nullopt;
  return combination;
}

// Lets go of the deepest entries on the way to the item while they are still selected: a submenu
// whose opening was under way when its parent closed (a person's Escape, or the menu bar's
// selection cleared) can still show on a loaded machine, on its own, keeping the pointer and the
// keyboard grabbed, and the entry that opens it stays selected in its hidden menu. Only the last
// entries selected can have an opening under way; reading every entry would cost an application
// that answers late seconds per menu.
void letGoOfSelectedEntries(MenuSession& session, const MenuPath& path) {
  constexpr std::size_t kLatest = 2;
  const std::size_t from = path.entries.size() > kLatest ? path.entries.size() - kLatest : 0;
  pollUntil(session.within(kCloseWait), [&] {
    bool selected = false;
    for (std::size_t i = path.entries.size(); i > from && session.answering(); --i) {
      const NodeInfo n = session.read(path.entries[i - 1], kFieldStates);
      if (n.error != kAXErrorSuccess || !hasStateBit(n.states, ATSPI_STATE_SELECTED)) continue;
      session.selectInParent(path.entries[i - 1], false);
      selected = true;
    }
    return !selected || !session.answering();
  });
}

// Blocks until the session answers whenKeysUp (it answers on every way out: up, its limit, its
// end, the grabber going away), or the press's own bound has passed: the press then goes ahead as
// it does once the keys' own wait ran out.
void waitForKeysUp(MenuSession& session, PressSession& hold) {
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> done = answered->get_future();
  hold.whenKeysUp([answered](bool) { answered->set_value(); });
  if (done.wait_for(session.within(kKeysUpAnswerLimit)) != std::future_status::ready)
    pressLog().notice("the keyboard did not say whether the keys are up: the press goes ahead");
}

std::size_t mappedAmong(const std::set<Window>& popups) {
  if (popups.empty()) return 0;
  const auto c = pressXConnection();
  return c ? x11::mappedAmong(*c, popups) : 0;
}

// Whether the keyboard is back with the application: the chosen row's effect waited for it before
// the press started (PressSession::whenKeyboardBack), so one look is enough.
bool keyboardIsBackWith(std::optional<pid_t> pid) {
  const auto c = pressXConnection();
  return pid && c && x11::keyboardIsWith(*c, *pid);
}

}  // namespace

bool isMenuEntryRole(std::uint32_t role) {
  return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_TEAROFF_MENU_ITEM;
}

bool closeOverX(const std::set<Window>& popups, milliseconds limit,
                const std::function<bool()>& notTheirs) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                         end - std::chrono::steady_clock::now()));
  };
  std::size_t up = mappedAmong(popups);
  while (up > 0) {
    // Only once they have stayed up for kGrabSettle: an application that has just answered works
    // through what it was sent meanwhile, and menus it closes by itself then would leave Escape to
    // its window (where it may be a shortcut).
    if (pollUntil(std::min(kGrabSettle, left()), [&] { return (up = mappedAmong(popups)) == 0; }))
      return true;
    // Up without the keyboard, they are not the ones a key reaches; nor while the hot key's
    // hand-off holds it, which their grab would have kept it from.
    if (left().count() == 0 || x11::keyboardHeldHere() || !keyboardHeldByAnotherClient())
      return false;
    // Looked at just before the key only: each look is a round trip to the server.
    if (notTheirs && notTheirs()) return true;
    {
      const auto c = pressXConnection();  // one use at a time: let go before the looks below
      if (!c) return false;
      x11::fakeKey(*c, XK_Escape, true);
      x11::fakeKey(*c, XK_Escape, false);
    }
    pressLog().debug("Escape typed into the menus a press opened: " + std::to_string(up) +
                     " of its pop-ups were up, with the keyboard");
    // The next one only once this one closed a level.
    const std::size_t before = up;
    if (!pollUntil(std::min(kCloseWait, left()),
                   [&] { return (up = mappedAmong(popups)) < before; }))
      return false;
  }
  return true;
}

MenuClose closeMenus(MenuSession& session, const MenuPath& path) {
  if (session.busLost()) {
    // Nothing can be asked over the bus: what X shows of its menus is all there is to go by.
    closeOverX(path.popups, session.within(kMenuEscapes * (kGrabSettle + kCloseWait)));
    return MenuClose::closed;
  }
  // Escape into its menus still up with the keyboard closes them all and lets go of the menu bar
  // (GTK's cancel), where clearing the menu bar's selection leaves it holding the keyboard and the
  // pointer, with nothing of it up for a key to go to but the window.
  closeOverX(path.popups, session.within(kMenuEscapes * (kGrabSettle + kCloseWait)));
  session.clearSelection(path.menuBar);
  if (session.busLost()) return closeMenus(session, path);
  if (!session.answering()) return MenuClose::pending;
  // A menu whose opening was under way can show after the menu bar's selection was cleared.
  if (!closeOverX(path.popups, session.within(kMenuEscapes * (kGrabSettle + kCloseWait))))
    return MenuClose::pending;
  // None of its menus is up any more: what is left is as much as the time allows.
  letGoOfSelectedEntries(session, path);
  return MenuClose::closed;
}

bool closeOnceAnswering(MenuSession& session, const MenuPath& path, x11::PopupWatch& watch,
                        const std::function<bool()>& takeTurn) {
  // Run by the application after what the press left queued in it: its answer tells it has.
  session.states(path.menuBar,
                 static_cast<int>(session.within(x11::handoff::kStoppedAppWatch).count()));
  if (!session.answering()) return false;
  // The person may close the press's menus once the application runs, and open one again (in the
  // same window, with GTK) before the close acts: that menu is theirs, and so is the menu bar's
  // selection. Looked at again before each thing the close does.
  const auto theirs = [&] {
    if (!watch.reopenedByThePerson()) return false;
    pressLog().debug("the person opened a menu again where a press's menus were: left to them");
    return true;
  };
  if (theirs()) return true;
  // Escape and the entries' let-go act on the desktop: another press may be under way meanwhile.
  // Without the turn nothing is touched: the selection cleared alone would take the menus off the
  // screen and leave the menu bar holding the keyboard and the pointer, with nothing to show why.
  if (!takeTurn()) {
    pressLog().notice("the menus a press opened stay open: the display's turn did not come");
    return false;
  }
  if (theirs()) return true;
  pressLog().debug("an application answers again: the menus a press opened are closed");
  // As closeMenus: Escape first, which lets go of the menu bar too.
  closeOverX(path.popups, session.within(kMenuEscapes * (kGrabSettle + kCloseWait)), theirs);
  if (theirs()) return true;
  session.clearSelection(path.menuBar);
  if (theirs()) return true;
  letGoOfSelectedEntries(session, path);
  return true;
}

AXError pressMenuItemWithKeyboard(MenuSession& session, const PressRequest& press,
                                  PressSession& hold, PressSteps& steps) {
  const ObjectPath& item = press.item;
  MenuPath path;
  if (AXError e = menuPathOf(session, press, path); e != kAXErrorSuccess) return e;

  // A menu ignores Return with a modifier down: one the person still holds on a keyboard the
  // press does not hold. The session answers once they are up, or at kKeysUpWait.
  waitForKeysUp(session, hold);
  // While another program holds the keyboard, no menu can take it to show, and keys typed would
  // go to that program.
  if (keyboardHeldByAnotherClient()) {
    steps.refusal = AXPressRefusal::keyboardHeld;
    return kAXErrorCannotComplete;
  }
  // Typed into the window, the item's shortcut runs the item as it would for the person; what they
  // typed meanwhile follows once the press has ended (and a window the item opened has the
  // keyboard: the hold waits for it).
  if (hold.holdsKeys()) {
    if (auto shortcut = shortcutOf(session, press); shortcut && keyboardIsBackWith(press.pid)) {
      if (!steps.mayTakeLastStep()) return kAXErrorCannotComplete;
      if (!steps.stillNamed(session))
        return session.answering() ? kAXErrorInvalidUIElement : kAXErrorCannotComplete;
      // Typed only while the hold keeps the person's keys, as the keymap has the key: otherwise
      // nothing was typed, nothing ran, and the item is pressed through its menus in the time left.
      if (hold.type({*shortcut})) {
        steps.ran();
        return kAXErrorSuccess;
      }
      pressLog().debug("the item's shortcut was not typed: the press goes through its menus");
    }
  }
  // Through the menus: they take the core keyboard, which the press's hold leaves to them; the
  // person's keys stay held until the press has ended.
  std::size_t asked = 0;
  // The application's pop-ups up before the press are not its menus (none can hold the keyboard:
  // it was free just now).
  const std::set<Window> before = popupsOf(press.pid);
  const auto fail = [&](AXError error) {
    // Only what the press selected is closed: each call costs an application that answers late.
    MenuPath opened = path;
    opened.entries.resize(asked);
    opened.popups = popupsSince(before, press.pid);
    if (asked > 0) steps.leftOpen = std::move(opened);
    return session.busLost() ? kAXErrorAPIDisabled : error;
  };
  const bool readTitles = path.entries == press.levels;
  if (!openTo(session, path, press.pid, before, readTitles, asked, steps))
    return fail(kAXErrorCannotComplete);
  if (!steps.mayTakeLastStep()) return fail(kAXErrorCannotComplete);
  // The highlighted entry is the one meant: its menus may have been relabelled while they opened.
  if (!steps.stillNamed(session))
    return fail(session.answering() ? kAXErrorInvalidUIElement : kAXErrorCannotComplete);
  // And it is still the highlighted one, which Return runs: the person's pointers are held, but a
  // pointer the hold leaves alone (XTest's) or the application can move the highlight. Moved within
  // its menu, it is put back once; moved to a menu above, its own menu closes and it stays unlit.
  if (!highlighted(session, item) &&
      (session.selectInParent(item, true) != kAXErrorSuccess || !highlighted(session, item)))
    return fail(kAXErrorCannotComplete);
  // Its menus, as X shows them at its last step: what maps after Return is the item's.
  path.popups = popupsSince(before, press.pid);
  if (!session.typeKey(XK_Return)) return fail(kAXErrorCannotComplete);
  steps.ran();
  // Activating the item closes its menus before its handler runs; an application that does not
  // answer is busy in the handler (or rebuilt the menu). Menus still open after that did not take
  // the Return: an item that only lost its highlight (to a pointer) shows still, and has not run.
  const bool closed =
      pollStates(
          session, item, kCloseWait,
          [](const StatesRead& r) {
            return r.error != kAXErrorSuccess || !hasStateBit(r.states, ATSPI_STATE_SHOWING);
          },
          kLookTimeoutMs)
          .has_value();
  // What the press opened is closed again, checked rather than assumed: a submenu on the way can
  // outlive its parent on a loaded machine and keep the keyboard.
  steps.leftOpen = path;
  return closed ? kAXErrorSuccess : kAXErrorCannotComplete;
}

}  // namespace platform::ax::detail
