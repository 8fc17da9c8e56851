#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace QuorKit {

// One key of the keyboard, named by its macOS virtual key code (the code stored in the shortcut
// table and carried by menu shortcuts). X keysyms come from the one conversion table of
// Platform/X11/KeyCodes.h.
// clang-format off
enum class Key : std::int64_t {
  a = 0x00, b = 0x0B, c = 0x08, d = 0x02, e = 0x0E, f = 0x03, g = 0x05, h = 0x04, i = 0x22,
  j = 0x26, k = 0x28, l = 0x25, m = 0x2E, n = 0x2D, o = 0x1F, p = 0x23, q = 0x0C, r = 0x0F,
  s = 0x01, t = 0x11, u = 0x20, v = 0x09,
  w = 0x0D, x = 0x07, y = 0x10, z = 0x06, zero = 0x1D, one = 0x12, two = 0x13, three = 0x14,
  four = 0x15, five = 0x17, six = 0x16, seven = 0x1A, eight = 0x1C, nine = 0x19,
  return_ = 0x24, backslash = 0x2A, backtick = 0x32, comma = 0x2B, equal = 0x18, minus = 0x1B,
  period = 0x2F, quote = 0x27,
  semicolon = 0x29, slash = 0x2C, space = 0x31, tab = 0x30, leftBracket = 0x21,
  rightBracket = 0x1E, escape = 0x35, delete_ = 0x33, deleteForward = 0x75,
  contextualMenu = 0x6E, help = 0x72, home = 0x73, end = 0x77, pageUp = 0x74, pageDown = 0x79,
  upArrow = 0x7E, rightArrow = 0x7C, downArrow = 0x7D, leftArrow = 0x7B, f1 = 0x7A, f2 = 0x78,
  f3 = 0x63,
  f4 = 0x76, f5 = 0x60, f6 = 0x61, f7 = 0x62, f8 = 0x64, f9 = 0x65, f10 = 0x6D, f11 = 0x67,
  f12 = 0x6F, f13 = 0x69, f14 = 0x6B, f15 = 0x71, f16 = 0x6A, f17 = 0x40, f18 = 0x4F,
  f19 = 0x50, f20 = 0x5A, mute = 0x4A, volumeUp = 0x48, volumeDown = 0x49, keypad0 = 0x52,
  keypad1 = 0x53,
  keypad2 = 0x54, keypad3 = 0x55, keypad4 = 0x56, keypad5 = 0x57, keypad6 = 0x58,
  keypad7 = 0x59, keypad8 = 0x5B, keypad9 = 0x5C, keypadClear = 0x47, keypadDecimal = 0x41,
  keypadDivide = 0x4B, keypadEnter = 0x4C, keypadEquals = 0x51, keypadMinus = 0x4E,
  keypadMultiply = 0x43, keypadPlus = 0x45, isoSection = 0x0A, jisYen = 0x5D,
  jisUnderscore = 0x5E, jisKeypadComma = 0x5F, jisEisu = 0x66, jisKana = 0x68,
};
// clang-format on

inline constexpr std::size_t kKeyCount = 110;

// Every key in declaration order.
const std::array<Key, kKeyCount>& allKeys();

constexpr std::int64_t rawValue(Key key) {
  return static_cast<std::int64_t>(key);
}

// The key with that virtual key code; none for codes without a key (the modifier keys among
// them), negative codes and codes above 126.
std::optional<Key> keyFromRawValue(std::int64_t code);

bool isFunctionKey(Key key);

// The X keysym of the key, from the shared conversion table.
std::optional<unsigned long> keysym(Key key);

}  // namespace QuorKit

template <>
struct std::hash<QuorKit::Key> {
  std::size_t operator()(QuorKit::Key key) const noexcept {
    return std::hash<std::int64_t>{}(QuorKit::rawValue(key));
  }
};
