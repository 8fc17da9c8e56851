#include "Features/AppFeature/Util/ItemTree.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "Features/AppFeature/Util/Ranking.h"

namespace Tavrel {
namespace {

// The row, then every row below it in the tree helpers' order: a row's children stand together
// ahead of their own descendants (A, then B C D, then the rows below B, C and D).
void appendCandidates(const OutlineItem& row, std::vector<const OutlineItem*>& out) {
  out.push_back(&row);
  for (const auto* below : Branchwise::flattenedPointers(row)) out.push_back(below);
}

}  // namespace

std::optional<OutlineItem> makeRecentItem(const OutlineItem& row) {
  if (!row.url) return std::nullopt;
  // A row excluded by a rule (or untitled, or unreadable) is never shown: as a recent it would
  // take a slot and could leave the "Recents" header with nothing visible under it.
  if (!row.isValid) return std::nullopt;
  const double score = frecencyScoreOf(row);
  if (!(score > 0)) return std::nullopt;

  OutlineItem copy = row;
  copy.frecencyScore = score;
  copy.isLeaf = true;
  copy.children.clear();
  if (const IndexPath* path = row.id.menuItemPath()) {
    copy.id = OutlineItem::ID::recent(OutlineItem::ID::Recent::menuItem(*path));
    auto contextual = contextualTitle(row.title, row.pathComponents, row.depth);
    copy.title = std::move(contextual.title);
    copy.subtitle = std::move(contextual.subtitle);
  } else if (const FileURL* url = row.id.scriptURL()) {
    copy.id = OutlineItem::ID::recent(OutlineItem::ID::Recent::script(*url));
  } else {
    return std::nullopt;
  }
  return copy;
}

void buildAppTree(AppSession& session, const UserScriptService::ScriptMap& scriptsByBundleID) {
  // The rows of the last read go before the new ones are made: a large menu's rows would
  // otherwise be held twice over.
  session.rootItems = SharedList<OutlineItem>();
  session.flatListIndex = SharedList<AppSession::FlatListEntry>();
  std::vector<OutlineItem> menuRows;
  const auto* menuBar = session.menuBarResult
                            ? std::get_if<MenuBarService::MenuBar>(&*session.menuBarResult)
                            : nullptr;
  if (menuBar) {
    // First in its group, where the panel opens: the rows below are not the whole menu.
    if (menuBar->cut) menuRows.push_back(makeCutNoticeOutlineItem(*menuBar->cut));
    for (const auto& item : menuBar->items) menuRows.push_back(makeMenuItemOutlineItems(item));
  } else if (session.menuBarResult) {
    menuRows.push_back(makeErrorOutlineItem(std::get<AppError>(*session.menuBarResult)));
  }
  std::vector<OutlineItem> scriptRows;
  if (session.bundleID) {
    if (auto it = scriptsByBundleID.find(*session.bundleID); it != scriptsByBundleID.end()) {
      for (const auto& script : it->second) scriptRows.push_back(makeScriptOutlineItems(script));
    }
  }

  std::vector<const OutlineItem*> candidates;
  for (const auto& row : menuRows) appendCandidates(row, candidates);
  for (const auto& row : scriptRows) appendCandidates(row, candidates);

  std::vector<OutlineItem> recents;
  for (const auto* candidate : candidates) {
    if (auto copy = makeRecentItem(*candidate)) recents.push_back(std::move(*copy));
  }
  std::stable_sort(recents.begin(), recents.end(),
                   [](const auto& a, const auto& b) { return a.frecencyScore < b.frecencyScore; });
  // The last ones of an ascending stable sort, reversed: among equal scores the later
  // candidate comes first, and wins a tie for the last slot.
  const std::size_t kept = std::min(kMaximumRecents, recents.size());
  std::vector<OutlineItem> topRecents(recents.rbegin(), recents.rbegin() + kept);

  std::vector<OutlineItem> root;
  if (!topRecents.empty()) {
    root.push_back(recentsGroupRowItem());
    for (auto& r : topRecents) root.push_back(std::move(r));
  }
  std::vector<AppSession::FlatListEntry> flat;
  for (const auto* candidate : candidates) {
    const auto kind = candidate->id.kind();
    if (kind == OutlineItem::ID::Case::menuItem || kind == OutlineItem::ID::Case::script) {
      flat.push_back(AppSession::FlatListEntry::make(*candidate));
    }
  }
  if (!menuRows.empty()) {
    root.push_back(menuItemsGroupRowItem());
    for (auto& r : menuRows) root.push_back(std::move(r));
  }
  if (!scriptRows.empty()) {
    root.push_back(scriptsGroupRowItem());
    for (auto& r : scriptRows) root.push_back(std::move(r));
  }
  if (menuBar) root.push_back(makeHelpMenuSearchItem());
  session.rootItems = std::move(root);
  session.flatListIndex = std::move(flat);
}

}  // namespace Tavrel
