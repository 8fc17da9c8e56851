#pragma once

#include <optional>
#include <vector>

#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// The direction of the transition when the rows change: descending brings the new rows in from
// the right, ascending from the left.
enum class OutlineAnimation { descend, ascend };

// What the result outline applies in one step. The view skips an update equal to the last one it
// applied, so equality covers every field, rows in full and expanded identifiers in order.
struct OutlineUpdate {
  std::vector<OutlineItem> items;
  std::optional<OutlineItem::ID> selection;
  std::optional<OutlineAnimation> animation;
  // Expanded in list order: ancestors before their descendants.
  std::vector<OutlineItem::ID> expandedItemIDs;

  friend bool operator==(const OutlineUpdate&, const OutlineUpdate&) = default;
};

}  // namespace Tavrel
