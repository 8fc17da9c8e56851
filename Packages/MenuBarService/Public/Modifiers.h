#pragma once

// The modifiers of a keyboard shortcut in the three forms the rest of the system reads: the
// Carbon mask, the toolkit's flag mask and the display symbols.
//
// Stand-in until the hot-key kit's shared `Modifiers` lands in QuorKit; it has the same fields
// and the same construction from a Carbon mask, so switching is a type alias.

#include <cstdint>
#include <functional>
#include <string>

namespace MenuBarService {

struct Modifiers {
  // clang-format off
  static constexpr int           kCarbonControl = 0x1000;
  static constexpr int           kCarbonOption  = 0x0800;
  static constexpr int           kCarbonShift   = 0x0200;
  static constexpr int           kCarbonCommand = 0x0100;
  static constexpr std::uint64_t kCocoaControl  = 0x040000;
  static constexpr std::uint64_t kCocoaOption   = 0x080000;
  static constexpr std::uint64_t kCocoaShift    = 0x020000;
  static constexpr std::uint64_t kCocoaCommand  = 0x100000;
  // clang-format on

  int carbon = 0;
  std::uint64_t cocoa = 0;
  std::string symbols;

  // Keeps only the four known bits; symbols in the order ⌃ ⌥ ⇧ ⌘.
  static Modifiers fromCarbon(int carbonMask);

  bool operator==(const Modifiers&) const = default;
};

}  // namespace MenuBarService

template <>
struct std::hash<MenuBarService::Modifiers> {
  std::size_t operator()(const MenuBarService::Modifiers& m) const;
};
