/*
 * Keeps a menu shortcut's modifier keys as a set of bits with its text beside them. Each set
 * operation computes a new mask and passes it to the raw-value constructor, so mask and label
 * change together. Equality, hashing and the subset tests look at the mask alone.
 */
#pragma once

// The AXMenuItemCmdModifiers mask (1 shift, 2 option, 4 control, 8 no command) with the symbols
// it stands for, fixed when the value is made.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace Ulmora {

class MenuItemModifiers final {
 public:
  MenuItemModifiers() : MenuItemModifiers(0u) {}
  explicit MenuItemModifiers(std::uint32_t rawValue);
  // An empty pair of braces picks the default constructor instead, which gives mask 0.
  MenuItemModifiers(std::initializer_list<MenuItemModifiers> members);

  // Only declared here, because the class is still incomplete at this point; the definitions must
  // follow outside it.
  static const MenuItemModifiers shift;
  static const MenuItemModifiers option;
  static const MenuItemModifiers control;
  static const MenuItemModifiers noCommand;

  std::uint32_t rawValue() const { return rawValue_; }
  const std::string& label() const { return label_; }

  MenuItemModifiers unionWith(const MenuItemModifiers& o) const {
    return MenuItemModifiers(rawValue_ | o.rawValue_);
  }
  MenuItemModifiers intersection(const MenuItemModifiers& o) const {
    return MenuItemModifiers(rawValue_ & o.rawValue_);
  }
  MenuItemModifiers symmetricDifference(const MenuItemModifiers& o) const {
    return MenuItemModifiers(rawValue_ ^ o.rawValue_);
  }
  // Bits of o that are absent here have no effect: 12 minus 5 is 12 & ~5 = 8.
  MenuItemModifiers subtracting(const MenuItemModifiers& o) const {
    return MenuItemModifiers(rawValue_ & ~o.rawValue_);
  }
  // Whether the member was new, and the member.
  std::pair<bool, MenuItemModifiers> insert(const MenuItemModifiers& member);
  // The removed bits, or nothing when none were present.
  std::optional<MenuItemModifiers> remove(const MenuItemModifiers& member);
  // The bits that were already present, or nothing.
  std::optional<MenuItemModifiers> update(const MenuItemModifiers& member);
  // Assigns the whole value, since changing rawValue_ alone would leave the old label behind.
  void formUnion(const MenuItemModifiers& o) { *this = unionWith(o); }
  void formIntersection(const MenuItemModifiers& o) { *this = intersection(o); }
  void formSymmetricDifference(const MenuItemModifiers& o) { *this = symmetricDifference(o); }
  void subtract(const MenuItemModifiers& o) { *this = subtracting(o); }

  // An empty o is contained in every mask, and is also disjoint from it.
  bool contains(const MenuItemModifiers& o) const {
    return (rawValue_ & o.rawValue_) == o.rawValue_;
  }
  bool isSubset(const MenuItemModifiers& o) const { return (rawValue_ & ~o.rawValue_) == 0; }
  bool isSuperset(const MenuItemModifiers& o) const { return o.isSubset(*this); }
  bool isDisjoint(const MenuItemModifiers& o) const { return (rawValue_ & o.rawValue_) == 0; }
  // Mask 0 still means Command alone, as Command is left out only when bit 8 is set.
  bool isEmpty() const { return rawValue_ == 0; }

  friend bool operator==(const MenuItemModifiers& a, const MenuItemModifiers& b) {
    return a.rawValue_ == b.rawValue_;
  }

 private:
  std::uint32_t rawValue_;
  std::string label_;
};

}  // namespace Ulmora

template <>
struct std::hash<Ulmora::MenuItemModifiers> {
  // Must use the same field as operator==, so that equal values hash alike.
  std::size_t operator()(const Ulmora::MenuItemModifiers& m) const {
    return std::hash<std::uint32_t>{}(m.rawValue());
  }
};
