#pragma once

#include <cstdint>

namespace platform {

// The four modifier keys in the two encodings that stored data and events use: the Carbon mask
// (stored hot keys) and the AppKit flags (menu shortcuts, key events, tapped events). On X11
// command is Super, option is Alt, control is Ctrl and shift is Shift. The one table of these bits.
namespace carbonModifiers {
// clang-format off
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift   = 0x200;
inline constexpr std::uint32_t option  = 0x800;
inline constexpr std::uint32_t control = 0x1000;
// clang-format on
}  // namespace carbonModifiers

namespace cocoaModifiers {
// clang-format off
inline constexpr std::uint64_t capsLock   = 0x10000;
inline constexpr std::uint64_t shift      = 0x20000;
inline constexpr std::uint64_t control    = 0x40000;
inline constexpr std::uint64_t option     = 0x80000;
inline constexpr std::uint64_t command    = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t help       = 0x400000;
inline constexpr std::uint64_t function   = 0x800000;
// clang-format on
}  // namespace cocoaModifiers

}  // namespace platform
