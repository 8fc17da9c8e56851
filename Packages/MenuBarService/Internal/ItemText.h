#pragma once

// Title cleaning and shortcut labels of the walk.

#include <cstdint>
#include <optional>
#include <string>

#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Ulmora/Public/MenuItemModifiers.h"

namespace MenuBarService::detail {

// The title as shown: "U+FFFC + space" removed, line feeds as " • ", trimmed. Empty means none.
std::string cleanTitle(const std::optional<std::string>& axTitle);

struct Shortcut {
  std::optional<MenuItem::Command> command;
  std::optional<std::string> label;
};

// From AXMenuItemCmdChar, AXMenuItemCmdGlyph and AXMenuItemCmdModifiers.
Shortcut makeShortcut(const std::optional<std::string>& character,
                      const std::optional<std::int64_t>& glyph,
                      std::optional<Ulmora::MenuItemModifiers> modifiers);

}  // namespace MenuBarService::detail
