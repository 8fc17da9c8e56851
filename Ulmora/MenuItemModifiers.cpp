/*
 * Stores menu shortcut modifiers as a bit set together with the symbols that show them. Command is
 * the odd one out: its bit means absence, so the empty set is Command alone. The label is computed
 * from the raw value in the constructor, so changing the raw value alone would leave the old label
 * behind.
 */
#include "Ulmora/Public/MenuItemModifiers.h"

namespace Ulmora {

namespace {

// clang-format off
constexpr std::uint32_t kShift     = 1;
constexpr std::uint32_t kOption    = 2;
constexpr std::uint32_t kControl   = 4;
constexpr std::uint32_t kNoCommand = 8;
constexpr std::uint32_t kGlobeMask = 24;  // the function-key mask as the API reports it
// clang-format on

std::string labelFor(std::uint32_t r) {
  // Needs exactly 24: 25 skips the globe and, with bits 1 and 8 set, gives only the shift sign.
  // Raw 3 gives option, shift, command.
  if (r == kGlobeMask) return "\U0001F310";
  std::string label;
  if (r & kControl) label += "\u2303";
  if (r & kOption) label += "\u2325";
  if (r & kShift) label += "\u21E7";
  if (!(r & kNoCommand)) label += "\u2318";
  return label;
}

}  // namespace

const MenuItemModifiers MenuItemModifiers::shift{kShift};
const MenuItemModifiers MenuItemModifiers::option{kOption};
const MenuItemModifiers MenuItemModifiers::control{kControl};
const MenuItemModifiers MenuItemModifiers::noCommand{kNoCommand};

MenuItemModifiers::MenuItemModifiers(std::uint32_t rawValue)
    : rawValue_(rawValue), label_(labelFor(rawValue)) {}

MenuItemModifiers::MenuItemModifiers(std::initializer_list<MenuItemModifiers> members)
    : MenuItemModifiers(0u) {
  std::uint32_t r = 0;
  for (const auto& m : members) r |= m.rawValue_;
  *this = MenuItemModifiers(r);
}

std::pair<bool, MenuItemModifiers> MenuItemModifiers::insert(const MenuItemModifiers& member) {
  if (contains(member)) return {false, intersection(member)};
  formUnion(member);
  return {true, member};
}

std::optional<MenuItemModifiers> MenuItemModifiers::remove(const MenuItemModifiers& member) {
  const MenuItemModifiers removed = intersection(member);
  if (removed.isEmpty()) return std::nullopt;
  subtract(member);
  return removed;
}

std::optional<MenuItemModifiers> MenuItemModifiers::update(const MenuItemModifiers& member) {
  // Taken before the union, because afterwards the overlap would always be the whole member.
  const MenuItemModifiers present = intersection(member);
  formUnion(member);
  if (present.isEmpty()) return std::nullopt;
  return present;
}

}  // namespace Ulmora
