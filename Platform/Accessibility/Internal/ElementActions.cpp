#include "Platform/Accessibility/Internal/ElementActions.h"

#include <atspi/atspi.h>

#include <optional>
#include <utility>

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/MenuPress.h"
#include "Platform/Accessibility/Internal/PressThread.h"
#include "Platform/Accessibility/Internal/QtMenuHighlight.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

namespace {

// How long a press waits for the application's answer. Error answers (the item is gone, has no
// action) come at once; a missing answer means the handler is still running.
constexpr int kPressAnswerWaitMs = 1000;

std::optional<std::uint32_t> roleOf(Backend& backend, const ObjectPath& ref) {
  NodeInfo n = backend.reads.fetch({ref}, kFieldRole).front();
  if (n.error != kAXErrorSuccess) return std::nullopt;
  return n.role;
}

}  // namespace

AXError pressObject(Backend& backend, const ObjectPath& ref, PressSession& hold) {
  // Only what the backend has cached is asked here: every call to the application is the press
  // thread's, so that a press that waits on it holds up no other application's read.
  auto budget = pressCallBudget(platform::currentTaskLocals());
  const PressRequest request = backend.transport.run([&] {
    return PressRequest{.item = ref,
                        .toolkit = backend.applications.toolkitOf(ref.bus),
                        .pid = backend.applications.pidForBus(ref.bus),
                        .timeoutMs = backend.applications.timeoutFor(ref.bus),
                        .busAddress = backend.transport.busAddress(),
                        .budget = std::move(budget)};
  });
  return PressThread::shared().press(backend, request, hold);
}

AXError pressOverSession(Backend& backend, MenuSession& session, const PressRequest& press,
                         PressSession& hold) {
  // Only Qt's bridge runs an action from its own event loop; the ATK bridge runs it inside the
  // D-Bus dispatch, where an item that opens a modal dialog can deadlock the application.
  if (press.toolkit != Toolkit::qt) {
    const NodeInfo n = session.read(press.item, kFieldRole);
    // An application that does not answer is not sent the action it may run inside the dispatch.
    if (n.error == kAXErrorCannotComplete || n.error == kAXErrorAPIDisabled) return n.error;
    if (n.error == kAXErrorSuccess && isMenuEntryRole(n.role))
      return pressMenuItemWithKeyboard(backend, session, press, hold);
  }
  // Qt runs the item's handler inside DoAction's answer, and a handler that opens a modal dialog
  // answers only when the dialog closes: the press was delivered. Errors come back at once.
  return session.deliverFirstAction(press.item, kPressAnswerWaitMs);
}

AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself) {
  if (select && itself && backend.applications.toolkitOf(ref.bus) == Toolkit::qt) {
    if (auto role = roleOf(backend, ref); role && *role == ATSPI_ROLE_MENU_ITEM)
      if (auto done = highlightQtMenuItem(*MenuSession::over(backend), ref)) return *done;
  }
  return selectInParent(backend, ref, select);
}

}  // namespace platform::ax::detail
