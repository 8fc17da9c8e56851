#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Packages/MenuBarService/Public/MenuItem.h"

namespace MenuBarService {

// Where a read stopped short of the whole menu bar. Another process's tree can be cyclic or
// endless, so the walk reads at most so many entries and so many levels
// (MenuBarServiceParameters); what it read up to there is kept.
struct MenuBarCut {
  enum class Cap { entries, depth };

  // The entry cap when it applied (the walk ended there), else the depth cap.
  Cap cap = Cap::entries;
  // The cap's value: MenuBarServiceParameters::maxEntries or maxDepth.
  std::size_t limit = 0;
  // The entries read.
  std::size_t shown = 0;

  // The user-facing text, shown unchanged by the panel and by tavrel-cli: "Showing the first
  // 50,000 menu items: this menu has more."
  std::string message() const;

  bool operator==(const MenuBarCut&) const = default;
};

// A read menu bar: its entries, each with its subtree, and whether a cap cut the read short.
struct MenuBar {
  std::vector<MenuItem> items;
  std::optional<MenuBarCut> cut;

  bool operator==(const MenuBar&) const = default;
};

}  // namespace MenuBarService
