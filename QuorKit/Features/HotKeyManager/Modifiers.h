#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Platform/Foundation/Hashing.h"
#include "Platform/Foundation/ModifierMasks.h"
#include "QuorKit/Features/HotKeyManager/Key.h"

namespace QuorKit {

// A set of the four modifier keys in three forms that always agree: the Carbon mask, the AppKit
// flags and the symbols. On X11 control is Ctrl, option Alt, shift Shift and command Super.
// Only the named constructors build one, so the forms cannot drift apart.
class Modifiers final {
 public:
  // clang-format off
  static constexpr std::int64_t kCarbonControl = platform::carbonModifiers::control,
                                kCarbonOption = platform::carbonModifiers::option,
                                kCarbonShift = platform::carbonModifiers::shift,
                                kCarbonCommand = platform::carbonModifiers::command;
  static constexpr std::uint64_t kCocoaControl = platform::cocoaModifiers::control,
                                 kCocoaOption = platform::cocoaModifiers::option,
                                 kCocoaShift = platform::cocoaModifiers::shift,
                                 kCocoaCommand = platform::cocoaModifiers::command;
  // clang-format on

  Modifiers() : Modifiers(fromCarbon(0)) {}
  // The union of AppKit flags, as fromCocoa; an empty list is the empty set.
  Modifiers(std::initializer_list<std::uint64_t> cocoaFlags);

  // Bits other than the four modifiers (caps lock among them) are dropped.
  static Modifiers fromCarbon(std::int64_t mask);
  static Modifiers fromCocoa(std::uint64_t flags);

  std::int64_t carbon() const { return carbon_; }
  std::uint64_t cocoa() const { return cocoa_; }
  const std::string& symbols() const { return symbols_; }
  const std::string& description() const { return symbols_; }

  friend bool operator==(const Modifiers&, const Modifiers&) = default;

 private:
  Modifiers(std::int64_t carbon, std::uint64_t cocoa, std::string symbols)
      : carbon_(carbon), cocoa_(cocoa), symbols_(std::move(symbols)) {}
  std::int64_t carbon_;
  std::uint64_t cocoa_;
  std::string symbols_;
};

struct HotKey {
  Key key = Key::a;
  Modifiers modifiers;
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// Whether `hotKey` may be a global shortcut: a function key, alone or not, or any key with a
// modifier other than Shift. Anything else would take a key that is typed (every "a" would open
// the panel). The recorder saves no other shortcut, and the manager registers no other from the
// stored table.
bool isValidShortcut(const HotKey& hotKey);
// clang-format off
inline constexpr std::string_view kInvalidShortcutMessage =
    "A valid shortcut requires a key and a modifier, or a function key. Shift may be used only in "
    "combination with another modifier.";
// clang-format on

}  // namespace QuorKit

template <>
struct std::hash<QuorKit::Modifiers> {
  std::size_t operator()(const QuorKit::Modifiers& m) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(m.carbon());
    platform::hashCombine(seed, m.cocoa());
    platform::hashCombine(seed, m.symbols());
    return seed;
  }
};

template <>
struct std::hash<QuorKit::HotKey> {
  std::size_t operator()(const QuorKit::HotKey& h) const noexcept {
    std::size_t seed = std::hash<QuorKit::Key>{}(h.key);
    platform::hashCombine(seed, h.modifiers);
    return seed;
  }
};
