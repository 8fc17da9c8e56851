#pragma once

// Turns the key binding text of an AT-SPI action into the three menu-item shortcut attributes:
// command character, menu glyph code and modifier mask (1 shift, 2 option, 4 control, 8 no
// command). Modifiers name physical keys: Ctrl is control, Alt option, Shift shift, Super command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ax {

enum class Toolkit : std::uint8_t { gtk, qt, other };

struct MenuShortcut {
  std::optional<std::string> character;  // the key's text when it is printable
  std::optional<int> glyph;              // the menu-glyph code of a special key
  std::uint32_t modifiers = 8;
  friend bool operator==(const MenuShortcut&, const MenuShortcut&) = default;
};

inline constexpr std::uint32_t kMenuModifierShift = 1;
inline constexpr std::uint32_t kMenuModifierOption = 2;
inline constexpr std::uint32_t kMenuModifierControl = 4;
inline constexpr std::uint32_t kMenuModifierNoCommand = 8;

// GTK: "mnemonic;menu path;accelerator" with GDK accelerator syntax ("<Primary><Shift>n").
// Qt: QKeySequence portable text ("Ctrl+Shift+S"); several bindings are joined with ';' and a
// menu item's mnemonic comes first. `title` is the item's name, used to tell a lone Qt mnemonic
// (Alt and a letter of the title) from a shortcut.
std::optional<MenuShortcut> parseKeyBinding(std::string_view binding, Toolkit toolkit,
                                            std::string_view title);

// The accelerator of a GTK binding as an X keysym and the menu modifier mask; nothing when the
// binding has none.
struct KeyCombination {
  std::uint32_t keysym = 0;
  std::uint32_t modifiers = kMenuModifierNoCommand;
  friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};
std::optional<KeyCombination> gtkAccelerator(std::string_view binding);

Toolkit toolkitFromName(std::string_view toolkitName);

}  // namespace platform::ax
