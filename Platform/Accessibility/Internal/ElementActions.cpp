/*
 * Routes a selection request: selecting a Qt menu item itself goes to the menu highlighter first,
 * and other requests, or one the highlighter gives no result for, go to selectInParent.
 */
#include "Platform/Accessibility/Internal/ElementActions.h"

#include <atspi/atspi.h>

#include <optional>
#include <utility>

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/QtMenuHighlight.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

namespace {

std::optional<std::uint32_t> roleOf(Backend& backend, const ObjectPath& ref) {
  NodeInfo n = backend.reads.fetch({ref}, kFieldRole).front();
  if (n.error != kAXErrorSuccess) return std::nullopt;
  return n.role;
}

}  // namespace

AXError selectObject(Backend& backend, const ObjectPath& ref, bool select, bool itself) {
  if (select && itself && backend.applications.toolkitOf(ref.bus) == Toolkit::qt) {
    // The role is fetched only once the other conditions hold; a failed fetch counts as no menu
    // item and falls through to the parent.
    if (auto role = roleOf(backend, ref); role && *role == ATSPI_ROLE_MENU_ITEM)
      if (auto done = highlightQtMenuItem(*MenuSession::over(backend), ref)) return *done;
  }
  return selectInParent(backend, ref, select);
}

}  // namespace platform::ax::detail
