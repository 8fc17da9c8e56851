#include "Features/AppFeature/Util/Ranking.h"

#include <algorithm>
#include <cmath>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"

namespace Tavrel {
namespace {

bool isBelow(const IndexPath& path, const IndexPath& scope) {
  return path.size() > scope.size() && std::equal(scope.begin(), scope.end(), path.begin());
}

bool inScope(const AppSession::FlatListEntry& entry, const OutlineItem* scopedRow) {
  if (scopedRow == nullptr) return true;
  const IndexPath* scope = scopedRow->id.menuItemPath();
  const IndexPath* path = entry.id.menuItemPath();
  return scope != nullptr && path != nullptr && isBelow(*path, *scope);
}

}  // namespace

double fuzzyRankOfScore(double score) {
  // fzy gives +infinity when the query is as long as the title, that is the whole title typed.
  // It stays the top rank: "redo" presses Redo, not a longer title the letters also spell, whose
  // finite score can run well above 1.
  return std::round(score * 100.0) / 100.0;
}

double frecencyScoreOf(const OutlineItem& row) {
  return row.url ? platform::dependency<QuorKit::FrecencyStoreClient>().score(*row.url) : 0.0;
}

namespace {

// Higher frecency first, then higher fuzzy rank.
template <class Row>
bool ranksBefore(const Row& a, const Row& b) {
  if (a.frecencyScore != b.frecencyScore) return a.frecencyScore > b.frecencyScore;
  return a.fuzzyRank > b.fuzzyRank;
}

}  // namespace

void sortByFrecencyThenFuzzyRank(std::vector<OutlineItem>& rows) {
  std::stable_sort(rows.begin(), rows.end(), ranksBefore<OutlineItem>);
}

std::vector<OutlineItem> rankedSearchResults(const std::vector<AppSession::FlatListEntry>& entries,
                                             const OutlineItem* scopedRow,
                                             const std::string& normalizedQuery,
                                             const RowLookup& findRow,
                                             std::vector<OutlineItem> before) {
  const auto fzy = platform::dependency<QuorKit::FzyJSClient>();
  // Ranked before anything is copied, and each match copied once, without its sub-items: a query
  // over a large menu matches tens of thousands of rows.
  struct Match {
    const AppSession::FlatListEntry* entry;
    const OutlineItem* row;
    double fuzzyRank;
    double frecencyScore;
  };
  std::vector<Match> matches;
  for (const auto& entry : entries) {
    if (!inScope(entry, scopedRow)) continue;
    const double score = fzy.score(normalizedQuery, entry.searchTitle());
    if (!(score > 0)) continue;
    const OutlineItem* row = findRow(entry.id);
    if (row == nullptr) continue;
    matches.push_back({&entry, row, fuzzyRankOfScore(score), frecencyScoreOf(*row)});
  }
  std::stable_sort(matches.begin(), matches.end(), ranksBefore<Match>);
  std::vector<OutlineItem> results = std::move(before);
  results.reserve(results.size() + matches.size());
  for (const Match& match : matches) {
    OutlineItem result = listRowOf(*match.row);
    result.title = match.entry->contextualTitle;
    result.subtitle = match.entry->contextualSubtitle;
    result.searchTitle = match.entry->searchTitle();
    result.fuzzyRank = match.fuzzyRank;
    result.frecencyScore = match.frecencyScore;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace Tavrel
