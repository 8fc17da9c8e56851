/*
 * Turns items into a tree of nodes, recursing only below expandable rows.
 */
#include "Features/OutlineFeature/Internal/OutlineTree.h"

namespace Tavrel {

std::vector<OutlineRowNode> makeOutlineTree(std::vector<OutlineItem> items) {
  std::vector<OutlineRowNode> nodes;
  nodes.reserve(items.size());
  for (auto& item : items) {
    OutlineRowNode node;
    // Counted before the children are moved out; a row that is not expandable keeps this count
    // while its children are dropped.
    node.childCount = item.children.size() + item.hiddenChildCount;
    std::vector<OutlineItem> children = std::move(item.children);
    item.children.clear();
    const bool expandable = item.isExpandable;
    node.item = std::move(item);
    if (expandable) node.children = makeOutlineTree(std::move(children));
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace Tavrel
