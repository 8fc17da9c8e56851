#pragma once

#include "Packages/MenuBarService/Public/MenuItem.h"

namespace MenuBarService::detail {

// The node at `path` for changing in place, or null when the path leaves the tree. The walk
// appends thousands of records: reaching each parent by pointer keeps that linear, where a copy
// out and back (Branchwise::updateNode) would copy whole subtrees.
inline MenuItem* mutableNode(MenuItem& root, const IndexPath& path) {
  MenuItem* current = &root;
  for (int position : path) {
    if (position < 0 || static_cast<std::size_t>(position) >= current->children.size())
      return nullptr;
    current = &current->children[static_cast<std::size_t>(position)];
  }
  return current;
}

}  // namespace MenuBarService::detail
