#pragma once

// How AT-SPI objects are presented in the element shape the menu walk expects (menu-bar item,
// one menu element, its items), for GTK 3 and Qt alike.

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Internal/Backend.h"

namespace platform::ax::detail {

bool isMenuContainerRole(std::uint32_t role);
// Menu bars, menus and every kind of menu item.
bool isMenuRole(std::uint32_t role);
bool hasStateBit(std::uint64_t states, AtspiStateType state);
// A GTK 3 menu that hangs in a menu bar or another menu is the item that opens it: it is shown as
// an item whose only child is a menu element (View::menuOf) holding the real items.
bool isMenuOpener(std::uint32_t role, std::optional<std::uint32_t> parentRole);
std::string axRole(std::uint32_t role, std::optional<std::uint32_t> parentRole,
                   UIElementObject::View view, std::uint64_t states);

}  // namespace platform::ax::detail
