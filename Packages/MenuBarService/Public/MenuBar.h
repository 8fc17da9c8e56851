#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Packages/MenuBarService/Public/MenuItem.h"

namespace MenuBarService {

// Where a read stopped short of the whole menu bar. Another process's tree can be cyclic or
// endless, so the walk reads at most so many entries and so many levels
// (MenuBarServiceParameters); what it read up to there is kept. A menu whose entries were gone
// before they could be read, twice over (it is made anew faster than it can be read), or once
// when no second read fits in kChangingMenuReadLimit, is left out the same way. So is what follows
// the point where the application's answers went past what one read takes of them (their bytes, not
// their count: a few thousand titles can be that much).
struct MenuBarCut {
  enum class Cap { entries, depth, changing, answers };

  // The entry cap or the answers' budget when it applied (the walk ended there), else the depth
  // cap, else a menu that kept changing.
  Cap cap = Cap::entries;
  // The cap's value: MenuBarServiceParameters::maxEntries or maxDepth (0 for `changing` and
  // `answers`).
  std::size_t limit = 0;
  // The menu items read whole that `list` prints (isListedItem): what is shown. The caps count
  // entries, menus and separators too, so a cut at 50,000 entries shows fewer items.
  std::size_t shown = 0;
  // `changing`: the titles of the menu that kept changing, from the menu-bar entry down; empty
  // for the menu bar itself.
  std::vector<std::string> menu = {};

  // The user-facing text, shown unchanged by the panel and by tavrel-cli: "Showing the first
  // 50,000 menu items: this menu has more.", "Showing 70 menu items: Window kept changing while
  // it was read, so its items that were gone before they could be read are left out."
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
