#pragma once

// Highlighting an item of a Qt menu, which "AXSelected" set on the item asks for.

#include <optional>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

class MenuSession;

// Opens the popup menus down to `item` and makes it its menu's active item, or opens its submenu
// when it has one. Nothing when the item does not hang in a popup menu (a menu-bar entry).
std::optional<AXError> highlightQtMenuItem(MenuSession& session, const ObjectPath& item);

}  // namespace platform::ax::detail
