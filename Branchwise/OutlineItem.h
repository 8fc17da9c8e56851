#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Branchwise/TreeNode.h"

namespace Branchwise {

// The generic node in which the outline data sources hold the tree they show. Identity, equality
// and hash are those of the value's id alone: the old and the new version of a row are the same
// node, whatever changed in its value or children.
template <class Value>
struct OutlineItem {
  using ID = NodeIDOf<Value>;

  Value value;
  std::vector<OutlineItem> children;

  OutlineItem(Value value, std::vector<OutlineItem> children)
      : value(std::move(value)), children(std::move(children)) {}

  decltype(auto) id() const { return nodeID(value); }

  // The caller keeps `position` within `children`.
  const OutlineItem& operator[](std::size_t position) const { return children[position]; }

  friend bool operator==(const OutlineItem& a, const OutlineItem& b) { return a.id() == b.id(); }
};

// OutlineItem has the shape of a tree node but is not one of the helpers' node types.
template <class Value>
inline constexpr bool disableTreeNodeHelpers<OutlineItem<Value>> = true;

}  // namespace Branchwise

template <class Value>
struct std::hash<Branchwise::OutlineItem<Value>> {
  std::size_t operator()(const Branchwise::OutlineItem<Value>& item) const {
    return std::hash<typename Branchwise::OutlineItem<Value>::ID>{}(item.id());
  }
};
