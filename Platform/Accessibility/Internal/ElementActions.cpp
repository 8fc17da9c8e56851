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
  std::optional<KeyboardPress> keyboard;
  const AXError done = backend.transport.run([&]() -> AXError {
    // Only Qt's bridge runs an action from its own event loop; the ATK bridge runs it inside the
    // D-Bus dispatch, where an item that opens a modal dialog can deadlock the application.
    if (backend.applications.toolkitOf(ref.bus) != Toolkit::qt) {
      const NodeInfo n = backend.reads.fetch({ref}, kFieldRole).front();
      // An application that does not answer is not sent the action it may run inside the
      // dispatch.
      if (n.error == kAXErrorCannotComplete) return n.error;
      if (n.error == kAXErrorSuccess && isMenuEntryRole(n.role)) {
        keyboard = KeyboardPress{.item = ref,
                                 .pid = backend.applications.pidForBus(ref.bus),
                                 .timeoutMs = backend.applications.timeoutFor(ref.bus),
                                 .busAddress = backend.transport.busAddress()};
        return kAXErrorSuccess;
      }
    }
    auto m = methodCall(ref.bus, ref.path, kActionIface, "DoAction");
    appendInt32(m.get(), 0);
    auto reply = backend.transport.call(std::move(m), ref.bus, kPressAnswerWaitMs);
    if (reply.error == kAXErrorAttributeUnsupported || reply.error == kAXErrorIllegalArgument)
      return kAXErrorActionUnsupported;
    // Qt runs the item's handler inside DoAction's answer, and a handler that opens a modal
    // dialog answers only when the dialog closes: the press was delivered. Errors come back at
    // once.
    if (reply.error == kAXErrorCannotComplete && reply.errorName == DBUS_ERROR_NO_REPLY)
      return kAXErrorSuccess;
    if (!reply.ok()) return reply.error;
    return readBool(reply.message.get()).value_or(true) ? kAXErrorSuccess : kAXErrorCannotComplete;
  });
  if (!keyboard) return done;
  // The press waits on the application for seconds: the backend thread serves every other read
  // meanwhile.
  return PressThread::shared().press(*keyboard, hold);
}

AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself) {
  if (select && itself && backend.applications.toolkitOf(ref.bus) == Toolkit::qt) {
    if (auto role = roleOf(backend, ref); role && *role == ATSPI_ROLE_MENU_ITEM)
      if (auto done = highlightQtMenuItem(*MenuSession::over(backend), ref)) return *done;
  }
  return selectInParent(backend, ref, select);
}

}  // namespace platform::ax::detail
