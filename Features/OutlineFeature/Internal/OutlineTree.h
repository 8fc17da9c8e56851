#pragma once

#include <cstddef>
#include <vector>

#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// A row as the outline model holds it: the row without its children, how many it had, and the
// children the outline shows (none for a row that is not expandable, which lists only count).
struct OutlineRowNode {
  OutlineItem item;
  std::size_t childCount = 0;
  std::vector<OutlineRowNode> children;

  const OutlineItem::ID& id() const { return item.id; }
  friend bool operator==(const OutlineRowNode&, const OutlineRowNode&) = default;
};

// One copy of the rows: each row's children are moved into its node, not copied again.
std::vector<OutlineRowNode> makeOutlineTree(std::vector<OutlineItem> items);

}  // namespace Tavrel
