#pragma once

// How AT-SPI objects are presented in the element shape the menu walk expects (menu-bar item,
// one menu element, its items), for GTK 3 and Qt alike.

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"

namespace platform::ax::detail {

bool isMenuContainerRole(std::uint32_t role);
// Menu bars, menus and every kind of menu item.
bool isMenuRole(std::uint32_t role);
bool hasStateBit(std::uint64_t states, AtspiStateType state);
// A GTK 3 menu that hangs in a menu bar or another menu is the item that opens it: it is shown as
// an item whose only child is a menu element (View::menuOf) holding the real items.
bool isMenuOpener(std::uint32_t role, std::optional<std::uint32_t> parentRole);
// A menu opens and closes as one. GTK 3 shows and hides every entry of a menu as it opens and
// closes (the menu itself, the entry that opens it, stays shown); Qt shows and hides the popup
// menu. Which object is the menu that a showing change of an object with `role` is about: its
// parent menu, the object itself, or none (what hangs in a menu bar shows with its window).
enum class ShowingMenu { none, source, parent };
ShowingMenu showingMenu(std::uint32_t role, std::optional<std::uint32_t> parentRole);
std::string axRole(std::uint32_t role, std::optional<std::uint32_t> parentRole,
                   UIElementObject::View view, std::uint64_t states);

}  // namespace platform::ax::detail
