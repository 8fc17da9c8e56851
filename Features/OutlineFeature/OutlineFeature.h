#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Features/Global/OutlineItem.h"
#include "Features/Global/OutlineUpdate.h"
#include "Features/Global/ThemeColor.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

namespace Tavrel {

// The result list of the panel: what it shows, its status bar, an event it must perform next and
// three theme colours. The application writes most of it when it renders; this feature handles
// what the result view reports and passes double clicks and content heights up.
struct OutlineFeature {
  enum class ScrollEvent { pageUp, pageDown, toBeginning, toEnd };

  // A key the search field passed on (performed as a key press) or a scroll.
  struct CurrentEvent {
    struct Key {
      QuorKit::NSEventValue event;
      friend bool operator==(const Key&, const Key&) = default;
    };
    struct Scroll {
      ScrollEvent event;
      friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    std::variant<Key, Scroll> value;

    static CurrentEvent key(QuorKit::NSEventValue e) { return CurrentEvent{Key{std::move(e)}}; }
    static CurrentEvent scroll(ScrollEvent e) { return CurrentEvent{Scroll{e}}; }
    friend bool operator==(const CurrentEvent&, const CurrentEvent&) = default;
  };

  struct State {
    OutlineUpdate update;
    // The query as the fuzzy matcher normalises it; rows without ranges of their own are
    // highlighted against it.
    std::string fuzzyMatchQuery;
    std::optional<OutlineItem::ID> selection;
    std::optional<CurrentEvent> currentEvent;
    int itemCount = 0;
    bool isProgressIndicatorHidden = true;
    std::vector<std::string> statusBarPath;
    std::unordered_set<OutlineItem::ID> expandedItems;
    ThemeColor counterTextColor = initialTheme().secondaryText;
    ThemeColor rowSelectionColor = initialTheme().selection;
    ThemeColor separatorColor = initialTheme().border;

    // "" for 0, "1 Item", otherwise the decimal count and " Items".
    std::string itemCountText() const;

    friend bool operator==(const State&, const State&) = default;
  };

  struct Action {
    struct DidDoubleClick {
      int row = -1;     // -1: below the last row
      int column = -1;  // -1: outside every column
      // The row under the pointer. A double click runs the selected row, so it counts only on
      // that row: a group row, which cannot be selected, leaves the old selection in place.
      std::optional<OutlineItem::ID> item;
      friend bool operator==(const DidDoubleClick&, const DidDoubleClick&) = default;
    };
    struct DidChangeSelection {
      std::optional<OutlineItem> item;
      friend bool operator==(const DidChangeSelection&, const DidChangeSelection&) = default;
    };
    struct DidChangeIntrinsicContentHeight {
      double height = 0;
      friend bool operator==(const DidChangeIntrinsicContentHeight&,
                             const DidChangeIntrinsicContentHeight&) = default;
    };
    struct ItemExpanded {
      OutlineItem::ID id;
      int rowCount = 0;  // the outline's visible rows afterwards
      friend bool operator==(const ItemExpanded&, const ItemExpanded&) = default;
    };
    struct ItemCollapsed {
      OutlineItem::ID id;
      int rowCount = 0;
      friend bool operator==(const ItemCollapsed&, const ItemCollapsed&) = default;
    };
    struct Delegate {
      struct DidChangeIntrinsicContentHeight {
        double height = 0;
        friend bool operator==(const DidChangeIntrinsicContentHeight&,
                               const DidChangeIntrinsicContentHeight&) = default;
      };
      struct DidDoubleClick {
        friend bool operator==(const DidDoubleClick&, const DidDoubleClick&) = default;
      };
      std::variant<DidChangeIntrinsicContentHeight, DidDoubleClick> value;
      friend bool operator==(const Delegate&, const Delegate&) = default;
    };
    struct DidPerformDoubleAction {
      friend bool operator==(const DidPerformDoubleAction&,
                             const DidPerformDoubleAction&) = default;
    };
    struct DidPerformEvent {
      friend bool operator==(const DidPerformEvent&, const DidPerformEvent&) = default;
    };

    using Value = std::variant<DidDoubleClick, DidChangeSelection, DidChangeIntrinsicContentHeight,
                               ItemExpanded, ItemCollapsed, Delegate, DidPerformDoubleAction,
                               DidPerformEvent>;
    Value value;

    template <class Case>
    requires std::is_constructible_v<Value, Case> Action(Case&& c)
        : value(std::forward<Case>(c)) {}  // NOLINT: every case converts
    friend bool operator==(const Action&, const Action&) = default;
  };

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace Tavrel
