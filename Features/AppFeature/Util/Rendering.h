#pragma once

// Pieces of rendering that stand on their own.

#include <string>
#include <utility>
#include <vector>

#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// After a successful read: one row that searches the Help menu for `query`; after a failed one:
// the first menu-bar error row of the tree; otherwise none.
std::vector<OutlineItem> makeHelpMenuSearchRow(const std::vector<OutlineItem>& rootItems,
                                               const std::string& query);

// Gives the row (and its subtree) the Ctrl-number badge of its position in the index, if any.
void applyQuickSelection(OutlineItem& row,
                         const std::vector<std::pair<OutlineItem::ID, int>>& quickSelectIndex);

// Menu-item paths (also of recents) in index-path order, parents first; anything else unordered.
bool compareOutlineItemIDsByIndexPath(const OutlineItem::ID& a, const OutlineItem::ID& b);

}  // namespace Tavrel
