#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "QuorKit/Features/HotKeyManager/Key.h"

namespace QuorKit {

// A set of the four modifier keys in three forms that always agree: the Carbon mask, the AppKit
// flags and the symbols. On X11 control is Ctrl, option Alt, shift Shift and command Super.
// Only the named constructors build one, so the forms cannot drift apart.
class Modifiers final {
 public:
  // clang-format off
  static constexpr std::int64_t kCarbonControl = 0x1000, kCarbonOption = 0x800,
                                kCarbonShift = 0x200, kCarbonCommand = 0x100;
  static constexpr std::uint64_t kCocoaControl = 0x40000, kCocoaOption = 0x80000,
                                 kCocoaShift = 0x20000, kCocoaCommand = 0x100000;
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

namespace detail {
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace detail

}  // namespace QuorKit

template <>
struct std::hash<QuorKit::Modifiers> {
  std::size_t operator()(const QuorKit::Modifiers& m) const noexcept {
    std::size_t seed = std::hash<std::int64_t>{}(m.carbon());
    seed = QuorKit::detail::hashCombine(seed, std::hash<std::uint64_t>{}(m.cocoa()));
    return QuorKit::detail::hashCombine(seed, std::hash<std::string>{}(m.symbols()));
  }
};

template <>
struct std::hash<QuorKit::HotKey> {
  std::size_t operator()(const QuorKit::HotKey& h) const noexcept {
    return QuorKit::detail::hashCombine(std::hash<QuorKit::Key>{}(h.key),
                                        std::hash<QuorKit::Modifiers>{}(h.modifiers));
  }
};
