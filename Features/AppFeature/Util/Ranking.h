#pragma once

// List-mode search: the scope's flat-list entries scored with fzy, ranked by frecency and then
// by the quality of the match.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Features/Global/AppSession.h"
#include "Features/Global/OutlineItem.h"
#include "Features/Global/RankedRows.h"

namespace Tavrel {

// Finds the tree row of an identifier in the target's session (null when it has gone).
using RowLookup = std::function<const OutlineItem*(const OutlineItem::ID&)>;

// The score as a row's rank, rounded to two decimals with halves away from zero; the whole title
// typed (+infinity) stays the top rank.
double fuzzyRankOfScore(double score);

// How often and how lately the user ran the row's item; 0 for a row without an item address.
double frecencyScoreOf(const OutlineItem& row);

// Stable: higher frecency first, then higher fuzzy rank; ties keep their order.
void sortByFrecencyThenFuzzyRank(std::vector<OutlineItem>& rows);

// The results in scope (every entry at the root; below a menu item, the menu items deeper than
// it) whose tree rows are shown, ranked; nothing is copied (a query over a large menu matches
// tens of thousands).
std::vector<RankedRows::Match> rankedMatches(const std::vector<AppSession::FlatListEntry>& entries,
                                             const OutlineItem* scopedRow,
                                             const std::string& normalizedQuery,
                                             const RowLookup& findRow);

// The row of a result: a copy of its tree row as the list shows it (listRowOf) with the entry's
// contextual texts, rank and frecency score.
OutlineItem resultRowOf(const RankedRows::Match& match);

}  // namespace Tavrel
