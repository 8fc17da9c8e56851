// What the search field reports: a new query, navigation keys, cancel, Return and leaving the
// scope.

#include "Features/AppFeature/Internal/Handlers.h"
#include "Platform/Foundation/Overloaded.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

namespace Tavrel::app {
namespace {

using Delegate = SearchFieldFeature::DelegateAction;

// The menu-item path behind a selection (a recent's too), or none.
const IndexPath* selectedMenuItemPath(const std::optional<OutlineItem::ID>& selection) {
  if (!selection) return nullptr;
  if (const IndexPath* path = selection->menuItemPath()) return path;
  if (const auto* recent = selection->recentValue()) {
    // A recent that holds something other than a menu item has no path, so it falls through to the
    // null return. The path found here is handed out by address, not copied, so use it before the
    // selection changes.
    if (const auto* item = std::get_if<OutlineItem::ID::Recent::MenuItem>(&recent->value)) {
      return &item->indexPath;
    }
  }
  return nullptr;
}

// The old query is kept before it is overwritten, because an empty new query means two things:
// after a non-empty one in outline mode a search has just ended and the tree is rendered with
// chosen rows open; otherwise a plain rerender is enough.
void onTextChanged(State& state, const std::string& query) {
  const std::string previous = state.searchField.query;
  state.searchField.query = query;
  if (state.hasQuery()) {
    renderOutline(state, false, {}, std::nullopt);
    return;
  }
  if (!previous.empty() && state.browsingMode.get() == BrowsingMode::outline) {
    // Back from a search in the outline: open the ancestors of the row the search selected.
    IDSet expanded;
    if (const IndexPath* path = selectedMenuItemPath(state.outline.selection);
        path && path->size() >= 2) {
      // Each proper prefix of the path is one ancestor: for {2, 0, 5} the loop inserts {2} and {2,
      // 0}, and stops before the selected row itself. A path of one index has no ancestors, hence
      // the size check.
      for (std::size_t length = 1; length < path->size(); ++length) {
        expanded.insert(
            OutlineItem::ID::menuItem(IndexPath(path->begin(), path->begin() + length)));
      }
    }
    renderOutline(state, true, expanded, std::nullopt);
    return;
  }
  rerender(state);
}

void onKey(State& state, const QuorKit::NSEventValue& event) {
  using QuorKit::NSEventValue;
  // Only in list mode does the right arrow enter a submenu; in outline mode it falls through and
  // reaches the outline as an ordinary key.
  if (event == NSEventValue::rightArrow(0) && state.browsingMode.get() == BrowsingMode::list) {
    const OutlineItem* item =
        state.outline.selection ? state.findOutlineItem(*state.outline.selection) : nullptr;
    // Null covers both no selection and a selected ID that no longer finds a row.
    if (item == nullptr || item->isLeaf) {
      beep();
      return;
    }
    descendIntoSelection(state, *item);
    return;
  }
  using Scroll = OutlineFeature::ScrollEvent;
  const std::pair<NSEventValue, Scroll> scrolls[] = {{NSEventValue::pageUp(), Scroll::pageUp},
                                                     {NSEventValue::pageDown(), Scroll::pageDown},
                                                     {NSEventValue::home(), Scroll::toBeginning},
                                                     {NSEventValue::end(), Scroll::toEnd}};
  for (const auto& [key, scroll] : scrolls) {
    if (event == key) {
      state.outline.currentEvent = OutlineFeature::CurrentEvent::scroll(scroll);
      return;
    }
  }
  // Keys without a scroll meaning are passed on unchanged through the same field, so one action
  // leaves either a scroll or a key there.
  state.outline.currentEvent = OutlineFeature::CurrentEvent::key(event);
}

}  // namespace

Effect onSearchFieldAction(State& state, const SearchFieldFeature::Action& action) {
  const auto* delegate = std::get_if<SearchFieldFeature::Delegate>(&action.value);
  // Actions that carry no delegate part leave the state untouched here.
  if (delegate == nullptr) return Effect::none();
  return std::visit(platform::Overloaded{
                        [&](const Delegate::DidChangeText& a) {
                          onTextChanged(state, a.query);
                          return Effect::none();
                        },
                        [&](const Delegate::DidPerformKeyAction& a) {
                          onKey(state, a.event);
                          return Effect::none();
                        },
                        [&](const Delegate::DidPerformCancel&) {
                          // Only visibility changes here; query, scope and selection are left as
                          // they stand.
                          state.window.isVisible = false;
                          return Effect::none();
                        },
                        [&](const Delegate::DidPressReturn&) { return onClick(state, false); },
                        [&](const Delegate::DidClearScope&) {
                          // At the root there is no scope to leave, so the user hears a beep
                          // instead.
                          if (state.scope.isRoot()) {
                            beep();
                          } else {
                            clearScope(state);
                          }
                          return Effect::none();
                        },
                    },
                    delegate->action.value);
}

}  // namespace Tavrel::app
