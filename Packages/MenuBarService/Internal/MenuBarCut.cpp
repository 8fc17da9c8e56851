#include <string>

#include "Packages/MenuBarService/Public/MenuBar.h"

namespace MenuBarService {

namespace {

// Entries at depth 3 are in the first menu a menu-bar entry opens.
constexpr std::size_t kFirstMenuDepth = 3;

// "50,000": the count as the messages show it, in thousands.
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// "1 menu item", "50,000 menu items": a cyclic menu's cut can show a single one.
std::string menuItems(std::size_t count) {
  return grouped(count) + (count == 1 ? " menu item" : " menu items");
}

}  // namespace

std::string MenuBarCut::message() const {
  if (cap == Cap::changing) {
    std::string where;
    for (const auto& title : menu) where += (where.empty() ? "" : " \u203A ") + title;
    if (where.empty()) where = "The menu bar";
    return "Showing " + menuItems(shown) + ": " + where +
           " kept changing while it was read, so its items that were gone before they could be "
           "read are left out.";
  }
  if (cap == Cap::answers) {
    return "Showing the first " + menuItems(shown) +
           ": this menu has more, but its items hold more text than one read takes.";
  }
  if (cap == Cap::entries) {
    return "Showing the first " + menuItems(shown) + ": this menu has more.";
  }
  const std::size_t levels = limit + 1 > kFirstMenuDepth ? limit + 1 - kFirstMenuDepth : 0;
  return "Showing " + menuItems(shown) + ": this menu has more in submenus over " +
         grouped(levels) + " levels deep.";
}

}  // namespace MenuBarService
