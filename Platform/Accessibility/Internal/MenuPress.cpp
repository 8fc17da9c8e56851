#include "Platform/Accessibility/Internal/MenuPress.h"

#include <X11/keysym.h>
#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Accessibility/Answering.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/PressThread.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Accessibility/KeyBinding.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/Process.h"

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
// Escapes typed into a menu bar left active, each once its grab has lasted this long.
constexpr int kMenuBarEscapes = 2;
constexpr milliseconds kGrabSettle{500};
static_assert(kMenuBarEscapes * (kGrabSettle + kCloseWait) <= kAXMenuBarLetGoLimit);
// The press's own bound on the hold's answer to whenKeysUp, which comes from the keyboard's
// thread at kKeysUpWait at the latest: a grabber that lost its X connection never answers, and
// the press thread, which serves every press in turn, must not wait for it.
constexpr milliseconds kKeysUpAnswerLimit = x11::handoff::kKeysUpWait + milliseconds(1000);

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

// Opens the menus on the way to the item and selects it; false when a menu would not show.
// `asked`: how many entries, outermost first, the application was asked to select.
bool openTo(MenuSession& session, const MenuPath& path, std::size_t& asked) {
  for (std::size_t i = 0; i < path.entries.size(); ++i) {
    const ObjectPath& entry = path.entries[i];
    asked = i + 1;
    const bool last = i + 1 == path.entries.size();
    bool shown = false;
    for (int attempt = 0; attempt < kOpenAttempts && !shown; ++attempt) {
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
std::optional<Keystroke> shortcutOf(MenuSession& session, const ObjectPath& item) {
  NodeInfo n = session.read(item, kFieldActions | kFieldKeyBinding);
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

// Lets go of the entries on the way to the item that are still selected, the deepest first, until
// none is: a submenu whose opening was under way when its parent closed (a person's Escape, or
// the menu bar's selection cleared) can still show on a loaded machine, on its own, keeping the
// pointer and the keyboard grabbed, and the entry that opens it stays selected in its hidden
// menu.
void letGoOfSelectedEntries(MenuSession& session, const MenuPath& path) {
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

// Closes the menus on the way to the item: clearing the menu bar's selection closes the menus
// hanging from it.
void closeMenus(MenuSession& session, const MenuPath& path) {
  session.clearSelection(path.menuBar);
  letGoOfSelectedEntries(session, path);
}

// On the closing thread, for an application that did not answer the press in time (stopped, or
// answering every call late): the menus on `path` are closed once it answers. Clearing the menu
// bar's selection is asked at once and run by the application once it gets to it, after what
// the press left queued in it; its answer, waited for up to kStoppedAppWatch, tells that it has.
// A menu bar left active is let go with Escape (the person's keyboard is free again: `settled`),
// then the entries still selected. A call it never answers stays queued in it, one for the press.
void closeOnceAnswering(PressThread& thread, MenuSession& session, const MenuPath& path,
                        const PressThread::ClosingProgress& progress) {
  const Message clear =
      methodCall(path.menuBar.bus, path.menuBar.path, "org.a11y.atspi.Selection", "ClearSelection");
  const auto answer = thread.call(
      clear.get(),
      static_cast<int>(std::chrono::milliseconds(x11::handoff::kStoppedAppWatch).count()), nullptr);
  if (answer.outcome != PressThread::Outcome::answered) {
    pressLog().notice("an application did not answer again: the menus a press opened stay open");
    return;
  }
  pressLog().debug("an application answers again: the menus a press opened are closed");
  progress.answered();
  // Its menu bar can stay active with nothing selected, holding the keyboard and the pointer:
  // Escape, which goes to that grab, lets it go as it would for a person. Only while a client
  // holds the keyboard, or the key would reach the application's window; and only once the grab
  // has outlasted kGrabSettle, since an application that has just run again works through what
  // it was sent meanwhile, and a grab it lets go of by itself then would leave Escape to its
  // window (where it may be a shortcut).
  for (int escape = 0; escape < kMenuBarEscapes &&
                       !pollUntil(kGrabSettle, [] { return !keyboardHeldByAnotherClient(); });
       ++escape) {
    session.typeKey(XK_Escape);
    pollUntil(kCloseWait, [] { return !keyboardHeldByAnotherClient(); });
  }
  progress.settled();
  letGoOfSelectedEntries(session, path);
}

// closeMenus for an application that may have stopped answering (before the close, or during
// it). Its menus are closed once it answers, on the closing thread (PressThread::closeLater):
// every read goes on meanwhile. The press waits for that close, so that what it opened does not
// outlive it (tavrel-cli's process, and the closing thread with it, ends with the press): up to
// one timeout for the application to answer it, then up to kAXMenuBarLetGoLimit for its menu bar
// to let go. A close the application ran only after the process had gone would leave its menu bar
// active, holding the person's pointer and keyboard. Nothing waits for an application whose
// process is stopped: it answers nothing until it is continued.
void closeMenusNowOrOnceAnswering(Backend& backend, MenuSession& session, const PressRequest& press,
                                  MenuPath path) {
  if (session.answering()) {
    closeMenus(session, path);
    if (session.answering()) return;
  }
  // Without a bus there is nothing to call.
  if (session.busLost()) return;
  auto closing = PressThread::closeLater(
      backend, press,
      [path = std::move(path)](PressThread& thread, MenuSession& closingSession,
                               const PressThread::ClosingProgress& progress) {
        closeOnceAnswering(thread, closingSession, path, progress);
      });
  // Without its process to look at, a call unanswered for a whole timeout tells it stopped.
  if (press.pid ? x11::processIsStopped(*press.pid) : session.wentSilentForATimeout()) return;
  if (closing.answered.wait_for(milliseconds(press.timeoutMs)) == std::future_status::ready)
    closing.settled.wait_for(kAXMenuBarLetGoLimit);
}

// Blocks the press thread until the session answers whenKeysUp (it answers on every way out: up,
// its limit, its end, the grabber going away), or kKeysUpAnswerLimit has passed: the press then
// goes ahead as it does once the keys' own wait ran out.
void waitForKeysUp(PressSession& hold) {
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> done = answered->get_future();
  hold.whenKeysUp([answered](bool) { answered->set_value(); });
  if (done.wait_for(kKeysUpAnswerLimit) != std::future_status::ready)
    pressLog().notice("the keyboard did not say whether the keys are up: the press goes ahead");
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

AXError pressMenuItemWithKeyboard(Backend& backend, MenuSession& session, const PressRequest& press,
                                  PressSession& hold) {
  const ObjectPath& item = press.item;
  NodeInfo target = session.read(item, kFieldRole | kFieldStates);
  if (target.error != kAXErrorSuccess) return target.error;
  if (!isMenuEntryRole(target.role)) return kAXErrorActionUnsupported;
  // What DoAction refuses: the toolkit does not run a disabled entry.
  if (!hasStateBit(target.states, ATSPI_STATE_ENABLED) ||
      !hasStateBit(target.states, ATSPI_STATE_SENSITIVE))
    return kAXErrorCannotComplete;
  const MenuPath path = menuPathOf(session, item);
  if (path.error != kAXErrorSuccess) return path.error;

  // A menu ignores Return with a modifier down: one the person still holds on a keyboard the
  // press does not hold. The session answers once they are up, or at kKeysUpWait.
  waitForKeysUp(hold);
  // Typed into the window, the item's shortcut runs the item as it would for the person; what they
  // typed meanwhile follows once the press has ended (and a window the item opened has the
  // keyboard: the hold waits for it).
  if (hold.holdsKeys()) {
    // Keys typed while another program holds the keyboard would go to that program: the press
    // goes through the menus then, which tell that they cannot open.
    if (auto shortcut = shortcutOf(session, item);
        shortcut && keyboardIsBackWith(press.pid) && !keyboardHeldByAnotherClient()) {
      hold.type({*shortcut});
      return kAXErrorSuccess;
    }
  }
  // Through the menus: they take the core keyboard, which the press's hold leaves to them; the
  // person's keys stay held until the press has ended.
  std::size_t asked = 0;
  const auto fail = [&] {
    // Only what the press selected is closed: each call costs an application that answers late.
    MenuPath opened = path;
    opened.entries.resize(asked);
    closeMenusNowOrOnceAnswering(backend, session, press, std::move(opened));
    return session.busLost() ? kAXErrorAPIDisabled : kAXErrorCannotComplete;
  };
  if (!openTo(session, path, asked)) return fail();
  if (!session.typeKey(XK_Return)) return fail();
  // Activating the item closes its menus before its handler runs; an application that does not
  // answer is busy in the handler (or rebuilt the menu).
  if (!pollStates(
          session, item, kCloseWait,
          [](const StatesRead& r) {
            return r.error != kAXErrorSuccess || !hasStateBit(r.states, ATSPI_STATE_SELECTED) ||
                   !hasStateBit(r.states, ATSPI_STATE_SHOWING);
          },
          kLookTimeoutMs))
    return fail();
  // What the press opened is closed again, checked rather than assumed: a submenu on the way can
  // outlive its parent on a loaded machine and keep the keyboard.
  closeMenusNowOrOnceAnswering(backend, session, press, path);
  return kAXErrorSuccess;
}

}  // namespace platform::ax::detail
