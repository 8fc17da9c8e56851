#pragma once

// The outline-mode search: the scope's tree pruned to the branches that hold a match.

#include <string>
#include <vector>

#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// An ordered set of identifiers: the order of first insertion, no repeats.
class OrderedIDSet final {
 public:
  void append(const OutlineItem::ID& id);
  const std::vector<OutlineItem::ID>& ids() const { return ids_; }
  bool contains(const OutlineItem::ID& id) const;
  bool empty() const { return ids_.empty(); }

 private:
  std::vector<OutlineItem::ID> ids_;
};

struct FilterResult {
  // The kept rows in input order, each with only its kept children.
  std::vector<OutlineItem> items;
  // Every ancestor of every match, in order of first insertion (top level only).
  OrderedIDSet matchingParents;
};

// One level of the walk. `query` is already fuzzy-normalised; rows are scored through "fzyJS".
// A match (score > 0) keeps its whole subtree; a row with a matching descendant keeps only the
// branches that lead to matches and its ID lands in `matchingParents`.
std::vector<OutlineItem> fuzzyFilterTree(const std::vector<OutlineItem>& level, bool parentMatched,
                                         const std::vector<OutlineItem::ID>& ancestors,
                                         OrderedIDSet& matchingParents, const std::string& query);

// The whole-tree use: a fresh set, no matched parent, no ancestors.
FilterResult fuzzyFilterTree(const std::vector<OutlineItem>& items, const std::string& query);

}  // namespace Tavrel
