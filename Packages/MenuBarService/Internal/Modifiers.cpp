/*
 * Turns a Carbon modifier mask into matching Carbon bits, Cocoa bits and display symbols, and
 * hashes the three together. One table drives the conversion, so a modifier's three forms stay in
 * step.
 */
#include "Packages/MenuBarService/Public/Modifiers.h"

#include "Packages/MenuBarService/Internal/Hashing.h"

namespace MenuBarService {

namespace {

struct ModifierBit {
  int carbon;
  std::uint64_t cocoa;
  const char* symbol;
};

// clang-format off
constexpr ModifierBit kModifierBits[] = {
  {Modifiers::kCarbonControl, Modifiers::kCocoaControl, "\u2303"},
  {Modifiers::kCarbonOption,  Modifiers::kCocoaOption,  "\u2325"},
  {Modifiers::kCarbonShift,   Modifiers::kCocoaShift,   "\u21E7"},
  {Modifiers::kCarbonCommand, Modifiers::kCocoaCommand, "\u2318"},
};
// clang-format on

}  // namespace

Modifiers Modifiers::fromCarbon(int carbonMask) {
  Modifiers out;
  for (const auto& bit : kModifierBits) {
    // Bits outside the table are dropped from all three fields. Symbols follow table order, not
    // bit value: a mask of command and shift gives shift's symbol, then command's.
    if ((carbonMask & bit.carbon) == 0) continue;
    out.carbon |= bit.carbon;
    out.cocoa |= bit.cocoa;
    out.symbols += bit.symbol;
  }
  return out;
}

}  // namespace MenuBarService

std::size_t std::hash<MenuBarService::Modifiers>::operator()(
    const MenuBarService::Modifiers& m) const {
  std::size_t seed = 0;
  MenuBarService::detail::hashCombine(seed, m.carbon);
  MenuBarService::detail::hashCombine(seed, m.cocoa);
  MenuBarService::detail::hashCombine(seed, m.symbols);
  return seed;
}
