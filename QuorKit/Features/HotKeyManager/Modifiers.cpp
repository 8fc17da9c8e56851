/*
 * Builds modifier sets from Carbon masks or Cocoa flags, and decides which hot keys may be
 * shortcuts. Both inputs end in fromCarbon, which walks one table and adds a row's mask, flag and
 * symbol together. This keeps the three forms in step and the symbols in table order.
 */
#include "QuorKit/Features/HotKeyManager/Modifiers.h"

#include <array>
#include <string_view>

namespace QuorKit {

namespace {

struct ModifierRow {
  std::int64_t carbon;
  std::uint64_t cocoa;
  std::string_view symbol;  // UTF-8
};

// In the order the symbols are written.
// clang-format off
constexpr std::array<ModifierRow, 4> kModifierTable = {{
  {Modifiers::kCarbonControl, Modifiers::kCocoaControl, "\u2303"},
  {Modifiers::kCarbonOption,  Modifiers::kCocoaOption,  "\u2325"},
  {Modifiers::kCarbonShift,   Modifiers::kCocoaShift,   "\u21E7"},
  {Modifiers::kCarbonCommand, Modifiers::kCocoaCommand, "\u2318"},
}};
// clang-format on

}  // namespace

Modifiers Modifiers::fromCarbon(std::int64_t mask) {
  std::int64_t carbon = 0;
  std::uint64_t cocoa = 0;
  std::string symbols;
  for (const auto& row : kModifierTable) {
    if ((mask & row.carbon) == 0) continue;
    carbon |= row.carbon;
    cocoa |= row.cocoa;
    symbols += row.symbol;
  }
  return Modifiers(carbon, cocoa, std::move(symbols));
}

Modifiers Modifiers::fromCocoa(std::uint64_t flags) {
  std::int64_t mask = 0;
  for (const auto& row : kModifierTable) {
    if (flags & row.cocoa) mask |= row.carbon;
  }
  return fromCarbon(mask);
}

// Starts as the empty set, since the union is known only in the body; the result then replaces the
// whole object.
Modifiers::Modifiers(std::initializer_list<std::uint64_t> cocoaFlags) : Modifiers(fromCarbon(0)) {
  std::uint64_t all = 0;
  for (auto flag : cocoaFlags) all |= flag;
  *this = fromCocoa(all);
}

bool isValidShortcut(const HotKey& hotKey) {
  if (isFunctionKey(hotKey.key)) return true;
  // Shift's bit is cleared before the test: Shift alone leaves 0 and is refused, Control with
  // Shift leaves Control and passes.
  return (hotKey.modifiers.carbon() & ~Modifiers::kCarbonShift) != 0;
}

}  // namespace QuorKit
