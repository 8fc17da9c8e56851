#pragma once

#include "Platform/Foundation/ModifierMasks.h"
#include "Platform/X11/XTypes.h"

#include <cstdint>
#include <optional>
#include <span>

namespace platform::x11 {

// The key model of the program names keys by virtual key code (the numbering stored hot keys
// and menu shortcuts use); X names them by keysym. One table converts both ways; the first row of
// a code is its keysym, further rows of the same code are aliases accepted when reading.
struct VirtualKeyRow {
  std::uint16_t virtualKey;
  KeySym keysym;
};
std::span<const VirtualKeyRow> virtualKeyTable();

std::optional<KeySym> keysymForVirtualKey(std::uint16_t virtualKey);
// Letters are matched without case: XK_A and XK_a are both the A key.
std::optional<std::uint16_t> virtualKeyForKeysym(KeySym keysym);

// Carbon modifier masks and their X equivalents: control is Ctrl, option is Alt, shift is Shift,
// command is Super.
inline constexpr unsigned kCarbonCmdKey = carbonModifiers::command;
inline constexpr unsigned kCarbonShiftKey = carbonModifiers::shift;
inline constexpr unsigned kCarbonOptionKey = carbonModifiers::option;
inline constexpr unsigned kCarbonControlKey = carbonModifiers::control;

// The X modifier masks of Alt and Super depend on the server's modifier mapping; the defaults are
// the common Mod1 and Mod4.
struct ModifierMasks {
  unsigned alt = 1u << 3;      // Mod1Mask
  unsigned super = 1u << 6;    // Mod4Mask
  unsigned numLock = 1u << 4;  // Mod2Mask
  bool operator==(const ModifierMasks&) const = default;
};
unsigned xMaskForCarbon(unsigned carbon, const ModifierMasks& masks);
unsigned carbonForXMask(unsigned xMask, const ModifierMasks& masks);

}  // namespace platform::x11
