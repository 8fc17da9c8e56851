#include "Features/AppFeature/Util/Ranking.h"

#include <algorithm>
#include <cmath>
#include <functional>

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

std::vector<RankedRows::Match> rankedMatches(const std::vector<AppSession::FlatListEntry>& entries,
                                             const OutlineItem* scopedRow,
                                             const std::string& normalizedQuery,
                                             const RowLookup& findRow) {
  const auto fzy = platform::dependency<QuorKit::FzyJSClient>();
  const auto frecency = platform::dependency<QuorKit::FrecencyStoreClient>();
  // Room for every entry at once: a query over a large menu matches nearly all, and a list grown
  // step by step moves its matches again at each step.
  std::vector<RankedRows::Match> matches;
  matches.reserve(entries.size());
  const auto preparedQuery = QuorKit::FzyJS::prepare(normalizedQuery);
  for (const auto& entry : entries) {
    if (!inScope(entry, scopedRow)) continue;
    const double score = fzy.scoreOnce(normalizedQuery, preparedQuery, entry.searchTitle(),
                                       entry.preparedSearchTitle);
    if (!(score > 0)) continue;
    const OutlineItem* row = findRow(entry.id);
    // A row marked invalid is never shown, and counts as no result.
    if (row == nullptr || !row->isValid) continue;
    matches.push_back(
        {row, &entry, fuzzyRankOfScore(score), row->url ? frecency.score(*row->url) : 0.0});
  }
  // In place, equal ranks in the entries' order as a stable sort keeps them: a stable sort takes
  // a buffer as large as the matches, fresh pages at a first search over a large menu.
  std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    if (ranksBefore(a, b)) return true;
    if (ranksBefore(b, a)) return false;
    return std::less<>{}(a.entry, b.entry);
  });
  return matches;
}

OutlineItem resultRowOf(const RankedRows::Match& match) {
  OutlineItem result = listRowOf(*match.row);
  result.title = match.entry->contextualTitle;
  result.subtitle = match.entry->contextualSubtitle;
  result.searchTitle = match.entry->searchTitle();
  result.fuzzyRank = match.fuzzyRank;
  result.frecencyScore = match.frecencyScore;
  return result;
}

}  // namespace Tavrel
