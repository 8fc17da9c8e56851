// Rendering the root state into what the panel shows: which rows exist for the scope, the query
// and the browsing mode, their styling, what is visible and selectable, the selection and the
// Ctrl-number badges.

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/AppFeature/Util/Ranking.h"
#include "Features/AppFeature/Util/Rendering.h"
#include "Features/AppFeature/Util/Styling.h"
#include "Features/AppFeature/Util/TreeFilter.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"

namespace Tavrel {

std::vector<OutlineItem> makeHelpMenuSearchRow(const std::vector<OutlineItem>& rootItems,
                                               const std::string& query) {
  const bool hasFallback = std::any_of(rootItems.begin(), rootItems.end(), [](const auto& row) {
    return row.id.kind() == OutlineItem::ID::Case::fallback;
  });
  if (hasFallback) {
    OutlineItem row = makeHelpMenuSearchItem();
    row.title = "Search the system\u2019s help menu for \u201D" + query + "\u201D\u2026";
    row.searchTitle = row.title;
    return {row};
  }
  // A failed read keeps its error row on screen while the user types: the engine's failure, or a
  // target that is off the accessibility bus or quit during the read.
  std::function<const OutlineItem*(const std::vector<OutlineItem>&)> firstError =
      [&](const std::vector<OutlineItem>& rows) -> const OutlineItem* {
    for (const auto& row : rows) {
      const AppError* error = row.id.errorValue();
      if (error && (error->isMenuBar() || error->isTargetApp())) return &row;
      if (const auto* below = firstError(row.children)) return below;
    }
    return nullptr;
  };
  if (const auto* error = firstError(rootItems)) return {*error};
  return {};
}

void applyQuickSelection(OutlineItem& row,
                         const std::vector<std::pair<OutlineItem::ID, int>>& quickSelectIndex) {
  for (const auto& [id, position] : quickSelectIndex) {
    if (id == row.id) row.quickSelectData = QuickSelectionData::numbered(position);
  }
  if (row.searchTitle != row.title) row.matchRanges.clear();
  for (auto& child : row.children) applyQuickSelection(child, quickSelectIndex);
}

bool compareOutlineItemIDsByIndexPath(const OutlineItem::ID& a, const OutlineItem::ID& b) {
  auto pathOf = [](const OutlineItem::ID& id) -> const IndexPath* {
    if (const IndexPath* p = id.menuItemPath()) return p;
    if (const auto* recent = id.recentValue()) {
      if (const auto* m = std::get_if<OutlineItem::ID::Recent::MenuItem>(&recent->value)) {
        return &m->indexPath;
      }
    }
    return nullptr;
  };
  if (a.kind() != b.kind()) return false;
  const IndexPath* pa = pathOf(a);
  const IndexPath* pb = pathOf(b);
  if (pa == nullptr || pb == nullptr) return false;
  // Lexicographic order puts a proper prefix first: parents reach the outline before children.
  return std::lexicographical_compare(pa->begin(), pa->end(), pb->begin(), pb->end());
}

namespace app {
namespace {

using Case = OutlineItem::ID::Case;

// Rows marked invalid are never shown; they must not count as search results either, or a query
// whose only matches are excluded items would show an empty group without the fallback row.
// In place, as is every step after the rows are made: a search over a large menu has tens of
// thousands, and each list of them made anew cost its whole size again.
void removeInvalidRows(std::vector<OutlineItem>& rows) {
  std::erase_if(rows, [](const OutlineItem& row) { return !row.isValid; });
  for (auto& row : rows) removeInvalidRows(row.children);
}

// The list shows no sub-items, only their number: there a row keeps the count of its shown
// children instead of the children.
void styleTrees(std::vector<OutlineItem>& rows, const RowStyle& style) {
  removeInvalidRows(rows);
  for (auto& row : rows) {
    styleOutlineItem(row, style);
    if (style.list) {
      row.hiddenChildCount += static_cast<std::size_t>(
          std::count_if(row.children.begin(), row.children.end(),
                        [](const OutlineItem& child) { return child.isValid; }));
      std::vector<OutlineItem>().swap(row.children);
    } else {
      styleTrees(row.children, style);
    }
  }
}

std::vector<const OutlineItem*> visibleRows(const std::vector<OutlineItem>& rows,
                                            const IDSet& expanded) {
  std::vector<const OutlineItem*> visible;
  std::vector<const OutlineItem*> stack;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const OutlineItem* row = stack.back();
    stack.pop_back();
    visible.push_back(row);
    if (!expanded.empty() && expanded.contains(row->id)) {
      for (auto it = row->children.rbegin(); it != row->children.rend(); ++it) {
        stack.push_back(&*it);
      }
    }
  }
  return visible;
}

// The ranked results as rows made when they are read: each styled as styleTrees styles the
// rows made at once, the first ones numbered after the `numbered` selectable rows above them.
std::shared_ptr<const RankedRows> rankedRows(std::vector<RankedRows::Match> matches,
                                             std::shared_ptr<const TavrelSettings::Theme> theme,
                                             RowStyle style, std::size_t numbered,
                                             std::vector<std::shared_ptr<const void>> keepAlive) {
  const auto badge = [numbered](std::size_t position) {
    const std::size_t tag = numbered + position;
    return tag < std::size_t(kQuickSelectCount) ? QuickSelectionData::numbered(int(tag))
                                                : QuickSelectionData::none();
  };
  OutlineItem sample;
  sample.subtitle = "-";
  sample.isLeaf = false;
  styleOutlineItem(sample, style);
  sample.quickSelectData = badge(0);
  auto make = [theme = std::move(theme), style, badge](const RankedRows::Match& match,
                                                       std::size_t position) {
    OutlineItem row = resultRowOf(match);
    styleOutlineItem(row, style);
    row.quickSelectData = badge(position);
    if (row.searchTitle != row.title) row.matchRanges.clear();
    return row;
  };
  return std::make_shared<const RankedRows>(std::move(matches), std::move(make), std::move(sample),
                                            std::move(keepAlive));
}

void renderNoTarget(State& state, std::optional<OutlineAnimation> animation) {
  // Nothing owns the menu bar when the desktop itself is in front; an owner Tavrel has no target
  // for is one it could not take.
  const bool desktopInFront =
      !platform::dependency<QuorKit::NSWorkspaceClient>().menuBarOwningApplication();
  state.mainView.overlay = desktopInFront ? MainViewFeature::State::Overlay::noAppInFront
                                          : MainViewFeature::State::Overlay::noTargetApp;
  state.searchField.scopeLabel.clear();
  auto& outline = state.outline;
  outline.isProgressIndicatorHidden = true;
  outline.update = OutlineUpdate{{}, std::nullopt, animation, {}};
  outline.itemCount = 0;
  outline.selection.reset();
  outline.statusBarPath.clear();
  outline.expandedItems.clear();
}

}  // namespace

void renderOutline(State& state, bool keepSelection, const IDSet& expandedItems,
                   std::optional<OutlineAnimation> animation) {
  if (!state.targetApp) {
    renderNoTarget(state, animation);
    return;
  }
  const AppSession* session = state.lookUpSession(state.targetPID());
  if (session == nullptr) return;

  const OutlineItem* scopedRow = nullptr;
  if (const OutlineItem::ID* scopedID = state.scope.scopedItemID()) {
    scopedRow = state.findOutlineItem(*scopedID);
    // The handler that noticed the vanished row brings the scope back to the root.
    if (scopedRow == nullptr) return;
  }
  const std::vector<OutlineItem>& baseRows =
      scopedRow ? scopedRow->children : session->rootItems.get();
  const std::optional<OutlineItem::ID> previousSelection =
      keepSelection ? state.outline.selection : std::nullopt;
  const bool list = state.browsingMode.get() == BrowsingMode::list;

  // The rows made here; a search in the list ranks its results into `ranked`, after them.
  std::vector<OutlineItem> rows;
  std::vector<RankedRows::Match> ranked;
  IDSet expanded;
  std::string normalizedQuery;
  if (!state.hasQuery()) {
    // The list shows no sub-items: its rows are copied without them, not with a whole menu each.
    rows.reserve(baseRows.size());
    for (const auto& row : baseRows) {
      if (row.id.kind() != Case::fallback) rows.push_back(list ? listRowOf(row) : row);
    }
    if (!list) expanded = expandedItems;
  } else {
    normalizedQuery = QuorKit::fuzzyNormalized(state.searchField.query);
    // The group row first, the results after it in the same list.
    if (list) {
      rows.push_back(searchGroupRowItem());
      OutlineRowFinder finder(session->rootItems);
      ranked = rankedMatches(session->flatListIndex, scopedRow, normalizedQuery,
                             [&](const OutlineItem::ID& id) { return finder.find(id); });
    } else {
      auto filtered = fuzzyFilterTree(baseRows, normalizedQuery);
      rows.reserve(filtered.items.size() + 1);
      rows.push_back(filteringGroupRowItem());
      std::move(filtered.items.begin(), filtered.items.end(), std::back_inserter(rows));
      for (const auto& id : filtered.matchingParents.ids()) expanded.insert(id);
    }
    removeInvalidRows(rows);
    if (rows.size() == 1 && ranked.empty()) {
      for (auto& r : makeHelpMenuSearchRow(session->rootItems, state.searchField.query)) {
        rows.push_back(std::move(r));
      }
    }
  }

  // One copy of the theme, which the ranked rows keep to style themselves when they are made.
  const auto theme = std::make_shared<const TavrelSettings::Theme>(state.currentTheme());
  // The ranked search results of the list had their scores looked up for the ranking.
  RowStyle style{theme.get(),
                 list && state.showSubtitles.get(),
                 state.showCountBadge.get(),
                 list,
                 measureLineHeight(theme->textSize),
                 theme->textSize,
                 list && state.hasQuery()};
  styleTrees(rows, style);

  // Every ranked row is shown and selectable (menu items and scripts of the list): they follow
  // the visible rows made here.
  const auto visible = visibleRows(rows, expanded);
  std::vector<const OutlineItem*> selectable;
  for (const auto* row : visible) {
    if (isSelectable(*row)) selectable.push_back(row);
  }
  const OutlineItem* selected = nullptr;
  std::optional<std::size_t> selectedMatch;
  if (previousSelection) {
    auto it = std::find_if(selectable.begin(), selectable.end(),
                           [&](const auto* row) { return row->id == *previousSelection; });
    if (it != selectable.end()) selected = *it;
    for (std::size_t i = 0; selected == nullptr && i < ranked.size(); ++i) {
      if (ranked[i].row->id == *previousSelection) selectedMatch = i;
      if (selectedMatch) break;
    }
  }
  if (selected == nullptr && !selectedMatch) {
    if (!selectable.empty()) {
      selected = selectable.front();
    } else if (!ranked.empty()) {
      selectedMatch = 0;
    }
  }
  if (selectedMatch) selected = ranked[*selectedMatch].row;
  const std::optional<OutlineItem::ID> selectedID =
      selected ? std::optional(selected->id) : std::nullopt;
  // A result shows its tree row's path.
  const std::vector<std::string> statusBarPath =
      selected ? selected->pathComponents : std::vector<std::string>{};
  const int itemCount = static_cast<int>(visible.size() + ranked.size());

  std::vector<std::pair<OutlineItem::ID, int>> quickSelectIndex;
  for (std::size_t i = 0; i < selectable.size() && i < kQuickSelectCount; ++i) {
    quickSelectIndex.emplace_back(selectable[i]->id, static_cast<int>(i));
  }
  for (auto& row : rows) applyQuickSelection(row, quickSelectIndex);
  OutlineRows shownRows =
      ranked.empty()
          ? OutlineRows(std::move(rows))
          : OutlineRows(
                std::move(rows),
                rankedRows(std::move(ranked), theme, style, selectable.size(),
                           {session->rootItems.keepAlive(), session->flatListIndex.keepAlive()}));

  std::vector<OutlineItem::ID> expandedIDs(expanded.begin(), expanded.end());
  // Index-path order among menu items (parents before children), a fixed order otherwise: the
  // set's own iteration order is arbitrary, and equal updates must compare equal.
  std::sort(expandedIDs.begin(), expandedIDs.end(), [](const auto& a, const auto& b) {
    if (compareOutlineItemIDsByIndexPath(a, b)) return true;
    if (compareOutlineItemIDsByIndexPath(b, a)) return false;
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    return std::hash<OutlineItem::ID>{}(a) < std::hash<OutlineItem::ID>{}(b);
  });

  state.mainView.overlay.reset();
  if (scopedRow != nullptr) {
    state.searchField.scopeLabel =
        contextualTitle(scopedRow->title, scopedRow->pathComponents, scopedRow->depth).title;
  } else {
    state.searchField.scopeLabel.clear();
  }
  auto& outline = state.outline;
  outline.isProgressIndicatorHidden = !session->isFetching;
  outline.fuzzyMatchQuery = normalizedQuery;
  outline.update =
      OutlineUpdate{std::move(shownRows), selectedID, animation, std::move(expandedIDs)};
  outline.itemCount = itemCount;
  outline.selection = selectedID;
  outline.statusBarPath = statusBarPath;
  outline.expandedItems = std::move(expanded);
}

void letSelectionFollowTheFirstRow(State& state) {
  auto& outline = state.outline;
  if (!outline.selection) return;
  const OutlineRows& rows = outline.update.items;
  for (const OutlineItem* row : visibleRows(rows.head(), outline.expandedItems)) {
    if (!isSelectable(*row)) continue;
    if (row->id == *outline.selection) outline.selection.reset();
    return;
  }
  // The ranked rows follow, every one selectable.
  if (rows.ranked() != nullptr && rows.ranked()->size() > 0 &&
      rows.ranked()->id(0) == *outline.selection) {
    outline.selection.reset();
  }
}

void rerender(State& state) {
  const IDSet expanded = state.outline.expandedItems;
  renderOutline(state, true, expanded, std::nullopt);
}

}  // namespace app
}  // namespace Tavrel
