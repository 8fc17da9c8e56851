/*
 * Prunes a tree of rows to the branches that a fuzzy query reaches, leaving the input untouched
 * and returning copies. Both public functions end in one recursive walk, in which a parent's match
 * travels down as a flag and kept children travel up as the result. The walk also gathers the
 * ancestors of matches in one set that all levels share.
 */
#include "Features/AppFeature/Util/TreeFilter.h"

#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"

namespace Tavrel {

void OrderedIDSet::append(const OutlineItem::ID& id) {
  if (!contains(id)) ids_.push_back(id);
}

// A linear search: it needs only equality of IDs and leaves the insertion order alone, at a cost
// that grows with the set.
bool OrderedIDSet::contains(const OutlineItem::ID& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

namespace {

// Only menu items and scripts are scored; group rows, recents, errors and the Help-menu row keep 0.
double scoreRow(const OutlineItem& row, const std::string& query, const QuorKit::FzyJSClient& fzy) {
  const auto kind = row.id.kind();
  if (row.searchTitle.empty()) return 0;
  if (kind != OutlineItem::ID::Case::menuItem && kind != OutlineItem::ID::Case::script) return 0;
  return fzy.score(query, row.searchTitle);
}

std::vector<OutlineItem> filterLevel(const std::vector<OutlineItem>& level, bool parentMatched,
                                     const std::vector<OutlineItem::ID>& ancestors,
                                     OrderedIDSet& matchingParents, const std::string& query,
                                     const QuorKit::FzyJSClient& fzy) {
  std::vector<OutlineItem> kept;
  for (const auto& row : level) {
    const double score = scoreRow(row, query, fzy);
    const bool matches = score > 0;
    auto childAncestors = ancestors;
    childAncestors.push_back(row.id);
    // Children first, so that a deeper match records its ancestors before this row's own match.
    auto children = filterLevel(row.children, matches || parentMatched, childAncestors,
                                matchingParents, query, fzy);
    if (matches) {
      for (const auto& id : ancestors) matchingParents.append(id);
    }
    // With a match on PNG alone in the path File, Export, PNG, the rows File and Export stay
    // because their kept children are not empty, and their other branches go. With a match on
    // Export, all of its children stay, those that score 0 included.
    if (!matches && !parentMatched && children.empty()) continue;
    OutlineItem copy = row;
    copy.children = std::move(children);
    copy.fuzzyRank = score;
    copy.matchRanges.clear();
    kept.push_back(std::move(copy));
  }
  return kept;
}

}  // namespace

std::vector<OutlineItem> fuzzyFilterTree(const std::vector<OutlineItem>& level, bool parentMatched,
                                         const std::vector<OutlineItem::ID>& ancestors,
                                         OrderedIDSet& matchingParents, const std::string& query) {
  // Looked up once for the whole walk, not for each row.
  const auto fzy = platform::dependency<QuorKit::FzyJSClient>();
  return filterLevel(level, parentMatched, ancestors, matchingParents, query, fzy);
}

FilterResult fuzzyFilterTree(const std::vector<OutlineItem>& items, const std::string& query) {
  FilterResult result;
  result.items = fuzzyFilterTree(items, false, {}, result.matchingParents, query);
  return result;
}

}  // namespace Tavrel
