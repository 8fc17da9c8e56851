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

void sortByFrecencyThenFuzzyRank(std::vector<OutlineItem>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const OutlineItem& a, const OutlineItem& b) {
    if (a.frecencyScore != b.frecencyScore) return a.frecencyScore > b.frecencyScore;
    return a.fuzzyRank > b.fuzzyRank;
  });
}

std::vector<OutlineItem> rankedSearchResults(const std::vector<AppSession::FlatListEntry>& entries,
                                             const OutlineItem* scopedRow,
                                             const std::string& normalizedQuery,
                                             const RowLookup& findRow) {
  const auto fzy = platform::dependency<QuorKit::FzyJSClient>();
  std::vector<OutlineItem> results;
  for (const auto& entry : entries) {
    if (!inScope(entry, scopedRow)) continue;
    const double score = fzy.score(normalizedQuery, entry.searchTitle());
    if (!(score > 0)) continue;
    const OutlineItem* row = findRow(entry.id);
    if (row == nullptr) continue;
    OutlineItem result = *row;
    result.title = entry.contextualTitle;
    result.subtitle = entry.contextualSubtitle;
    result.searchTitle = entry.searchTitle();
    result.fuzzyRank = fuzzyRankOfScore(score);
    result.frecencyScore = frecencyScoreOf(*row);
    results.push_back(std::move(result));
  }
  sortByFrecencyThenFuzzyRank(results);
  return results;
}

}  // namespace Tavrel
