#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Features/Global/OutlineItem.h"
#include "Features/Global/SharedList.h"
#include "Packages/MenuBarService/Public/MenuBar.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuItem.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

namespace Tavrel {

// Everything kept about one target application between two showings of the panel. The root
// state holds one per process identifier.
struct AppSession {
  // The whole tree, or only the children of the entered row. Also the root state's live scope.
  struct Scope {
    struct Scoped {
      OutlineItem::ID itemID;
      friend bool operator==(const Scoped&, const Scoped&) = default;
    };
    struct Root {
      friend bool operator==(const Root&, const Root&) = default;
    };
    std::variant<Root, Scoped> value;

    static Scope root() { return Scope{Root{}}; }
    static Scope scoped(OutlineItem::ID itemID) { return Scope{Scoped{std::move(itemID)}}; }
    bool isRoot() const { return value.index() == 0; }
    const OutlineItem::ID* scopedItemID() const {
      const auto* s = std::get_if<Scoped>(&value);
      return s ? &s->itemID : nullptr;
    }
    friend bool operator==(const Scope&, const Scope&) = default;
  };

  // One menu item or script of the tree, flattened for list-mode search.
  struct FlatListEntry {
    std::string contextualTitle;
    std::string contextualSubtitle;
    // What a query is matched against when it is not the title shown (a large menu's titles are
    // kept once).
    std::optional<std::string> otherSearchTitle;
    OutlineItem::ID id;
    // The search title read into characters once per menu read, not at every keystroke.
    QuorKit::FzyJS::Prepared preparedSearchTitle;

    const std::string& searchTitle() const {
      return otherSearchTitle ? *otherSearchTitle : contextualTitle;
    }

    // The entry of `row`: deep rows show their last two path components as the title.
    static FlatListEntry make(const OutlineItem& row);
    friend bool operator==(const FlatListEntry&, const FlatListEntry&) = default;
  };

  // Success with the read tree (and where a cap cut it), or the failure the error row shows.
  using MenuBarResult = std::variant<MenuBarService::MenuBar, AppError>;
  // A read's result, shared by the action that brings it and the session that keeps it: a large
  // menu's items are not copied from one to the other. Empty: no read has ended yet.
  class SharedMenuBarResult {
   public:
    SharedMenuBarResult() = default;
    template <class Result>
    requires std::constructible_from<MenuBarResult, Result&&> SharedMenuBarResult(
        Result&& result)  // NOLINT(google-explicit-constructor)
        : result_(std::make_shared<const MenuBarResult>(std::forward<Result>(result))) {}
    explicit operator bool() const { return result_ != nullptr; }
    const MenuBarResult& operator*() const { return *result_; }
    const MenuBarResult* operator->() const { return result_.get(); }
    friend bool operator==(const SharedMenuBarResult& a, const SharedMenuBarResult& b) {
      return a.result_ == b.result_ || (a.result_ && b.result_ && *a.result_ == *b.result_);
    }

   private:
    std::shared_ptr<const MenuBarResult> result_;
  };
  using Clock = std::chrono::system_clock;

  std::optional<std::string> bundleID;
  SharedMenuBarResult menuBarResult;
  // Shared, so that a search's results can point into them (RankedRows keeps them).
  SharedList<OutlineItem> rootItems;
  SharedList<FlatListEntry> flatListIndex;
  Scope scope = Scope::root();
  std::string query;
  std::optional<OutlineItem::ID> selectionID;
  std::unordered_set<OutlineItem::ID> expandedItemIDs;
  // The earliest instant: a new session is never restored.
  Clock::time_point saveDate = Clock::time_point::min();
  bool isFetching = false;

  // A new session for an application that has none yet.
  static AppSession make(std::optional<std::string> bundleID);

  // Queries compare by canonical equivalence, every other field by its own equality.
  friend bool operator==(const AppSession& a, const AppSession& b);
};

// The contextual title and subtitle of a row: for depth 4 or more with more than two path
// components, the last two components joined by " › " and the rest; otherwise `title` and all
// components but the last.
struct ContextualTitle {
  std::string title;
  std::string subtitle;
  friend bool operator==(const ContextualTitle&, const ContextualTitle&) = default;
};
ContextualTitle contextualTitle(const std::string& title,
                                const std::vector<std::string>& pathComponents, int depth);

}  // namespace Tavrel
