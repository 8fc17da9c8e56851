#pragma once

// Pieces both generations of the animated transition share: the id sets, the tables that model
// what the view holds at each step, and the texts of the diagnostic reports.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Branchwise/Describe.h"
#include "Branchwise/Logging.h"
#include "Branchwise/Snapshot.h"

namespace Branchwise::detail {

// Data sources live on the thread that made them (the view's thread); a call from any other
// thread is a programming error, stopped at once rather than left to corrupt the view.
class ThreadAffinity {
 public:
  void check(const char* operation) const {
    if (std::this_thread::get_id() != owner_) {
      logger().fault(std::string("Branchwise: ") + operation +
                     " called off the data source's thread");
      std::abort();
    }
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

template <class ID>
int indexOf(const std::vector<ID>& list, const ID& id) {
  auto it = std::find(list.begin(), list.end(), id);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Position before the first sibling that the new snapshot places after `position` under the
// same parent; siblings that are not its children there never stop the search.
template <class ID>
int placementIndex(const std::vector<ID>& siblings, const std::unordered_map<ID, int>& target,
                   int position) {
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    auto it = target.find(siblings[i]);
    if (it != target.end() && it->second > position) return static_cast<int>(i);
  }
  return static_cast<int>(siblings.size());
}

template <class Node>
auto positionsOf(std::span<const Node> kids) {
  std::unordered_map<std::remove_cvref_t<decltype(kids[0].id())>, int> out;
  for (std::size_t i = 0; i < kids.size(); ++i) out.emplace(kids[i].id(), static_cast<int>(i));
  return out;
}

// What the transition believes the view holds; every step updates it after its view call.
template <class ID>
struct LiveTree {
  using ParentID = std::optional<ID>;
  std::unordered_map<ParentID, std::vector<ID>> children;
  std::unordered_map<ID, ParentID> parent;

  std::vector<ID>& childrenOf(const ParentID& p) { return children[p]; }
  const std::vector<ID>* find(const ParentID& p) const {
    auto it = children.find(p);
    return it == children.end() ? nullptr : &it->second;
  }
  std::optional<ParentID> parentOf(const ID& id) const {
    auto it = parent.find(id);
    if (it == parent.end()) return std::nullopt;
    return it->second;
  }

  // True when `target` is the item itself or lies below it.
  bool wouldMoveUnderItself(const ID& id, const ParentID& target) const {
    std::optional<ID> cursor = target;
    // The walk is bounded by the number of live entries, so a damaged table cannot loop.
    for (std::size_t steps = 0; cursor && steps <= parent.size(); ++steps) {
      if (*cursor == id) return true;
      cursor = parentOf(*cursor).value_or(std::nullopt);
    }
    return false;
  }
};

template <class Snapshot>
struct IDSets {
  using ID = typename Snapshot::ID;
  std::unordered_set<ID> removed, inserted, retained;

  IDSets(const Snapshot& old, const Snapshot& next) {
    const auto oldIDs = old.ids();
    const auto newIDs = next.ids();
    for (const ID& id : oldIDs) (newIDs.contains(id) ? retained : removed).insert(id);
    for (const ID& id : newIDs) {
      if (!oldIDs.contains(id)) inserted.insert(id);
    }
  }
};

// For every key of the snapshot's parentOrder: its children's ids that are in `keep`, in order.
template <class Snapshot, class ID = typename Snapshot::ID>
std::unordered_map<std::optional<ID>, std::vector<ID>> orderOf(const Snapshot& snapshot,
                                                               const std::unordered_set<ID>* keep) {
  std::unordered_map<std::optional<ID>, std::vector<ID>> out;
  for (const auto& key : snapshot.parentOrder()) {
    auto& list = out[key];
    for (const auto& kid : snapshot.childrenOfParentID(key)) {
      if (!keep || keep->contains(kid.id())) list.push_back(kid.id());
    }
  }
  return out;
}

// What the view holds before a batch: the snapshot being left.
template <class Snapshot, class ID = typename Snapshot::ID>
LiveTree<ID> liveTreeOf(const Snapshot& old) {
  LiveTree<ID> live;
  live.children = orderOf(old, static_cast<const std::unordered_set<ID>*>(nullptr));
  for (const auto& [id, node] : old.flattenedTree()) live.parent[id] = old.parentIDOf(id);
  return live;
}

// The retained ids in the new snapshot's pre-order, so that reloads come in a stable order.
template <class Snapshot, class ID = typename Snapshot::ID>
std::vector<ID> retainedInOrder(const Snapshot& next, const std::unordered_set<ID>& retained) {
  std::vector<ID> out;
  for (const auto& key : next.parentOrder()) {
    for (const auto& kid : next.childrenOfParentID(key)) {
      if (retained.contains(kid.id())) out.push_back(kid.id());
    }
  }
  return out;
}

// The retained ids whose item changed, in the new snapshot's pre-order.
template <class Snapshot, class ID = typename Snapshot::ID>
std::vector<ID> changedInOrder(const Snapshot& old, const Snapshot& next,
                               const std::unordered_set<ID>& retained) {
  std::vector<ID> out;
  for (const ID& id : retainedInOrder(next, retained)) {
    if (!(old.nodeForID(id)->value == next.nodeForID(id)->value)) out.push_back(id);
  }
  return out;
}

// Reports: the check's name, the reason, then one labelled value per line.
struct Report {
  std::string text;
  Report(const char* check, const char* reason) : text(std::string(check) + "\n" + reason) {}
  Report& line(const char* label, const std::string& value) {
    text += "\n";
    text += label;
    text += value;
    return *this;
  }
  Report& line(const char* label, int value) { return line(label, std::to_string(value)); }
};

template <class Node, class ParentID>
std::string removeReport(const Node& node, const ParentID& expected, const ParentID& current,
                         int index, int count) {
  return Report("OUTLINE DIFF INVALID REMOVE",
                "REASON: Row is no longer under the expected parent or index.")
      .line("OLD_ITEM: ", describe(node))
      .line("EXPECTED_PARENT_ID: ", describe(expected))
      .line("CURRENT_PARENT_ID: ", describe(current))
      .line("CURRENT_INDEX: ", index)
      .line("CURRENT_PARENT_CHILD_COUNT: ", count)
      .text;
}

inline constexpr const char* kInsertBeyondCount =
    "REASON: Snapshot requested an insertion beyond the current sibling count.";
inline constexpr const char* kInsertUnderMissingParent =
    "REASON: Parent row is no longer in the outline.";

template <class Node, class ParentID>
std::string insertReport(const Node& kid, int index, int live, const ParentID& parent,
                         const char* reason = kInsertBeyondCount) {
  return Report("OUTLINE DIFF INVALID INSERT", reason)
      .line("NEW_ITEM: ", describe(kid))
      .line("TO_INDEX: ", index)
      .line("CURRENT_CHILD_COUNT: ", live)
      .line("PARENT_ID: ", describe(parent))
      .text;
}

template <class Node>
std::string describeOptionalNode(const Node* node) {
  return node ? describe(*node) : std::string("nil");
}

template <class Node, class ParentID>
std::string cycleReport(const Node* oldNode, const Node& kid, const ParentID& from,
                        const ParentID& to) {
  return Report("OUTLINE DIFF INVALID MOVE INTO DESCENDANT",
                "REASON: Item would be moved under one of its current descendants.")
      .line("OLD_ITEM: ", describeOptionalNode(oldNode))
      .line("NEW_ITEM: ", describe(kid))
      .line("FROM_PARENT_ID: ", describe(from))
      .line("TO_PARENT_ID: ", describe(to))
      .text;
}

template <class Node, class ParentID>
std::string moveFromReport(const Node* oldNode, const Node& kid, int fromIndex, int toIndex,
                           int fromCount, const ParentID& from, const ParentID& to) {
  return Report("OUTLINE DIFF INVALID MOVE FROM",
                "REASON: Item is no longer at the expected FROM index under its current parent.")
      .line("OLD_ITEM: ", describeOptionalNode(oldNode))
      .line("NEW_ITEM: ", describe(kid))
      .line("FROM_INDEX: ", fromIndex)
      .line("TO_INDEX: ", toIndex)
      .line("FROM_PARENT_CHILD_COUNT: ", fromCount)
      .line("FROM_PARENT_ID: ", describe(from))
      .line("TO_PARENT_ID: ", describe(to))
      .text;
}

// Removes every row the new snapshot drops, parents from the last to the first and each
// parent's kids from the last, so that the indices still to come stay valid; the kids of a
// removed parent go with it. `forget(id)` drops a removed row from the live tree. False after a
// failed check, whose report has been written.
template <class Ref, class Snapshot, class Target, class Forget>
bool removeDroppedRows(const Snapshot& old, const IDSets<Snapshot>& sets,
                       LiveTree<typename Snapshot::ID>& live, Target& view, Forget forget) {
  using ID = typename Snapshot::ID;
  using ParentID = std::optional<ID>;
  using Node = std::remove_cvref_t<decltype(old.childrenOfParentID(ParentID())[0])>;
  const auto& order = old.parentOrder();
  for (auto key = order.rbegin(); key != order.rend(); ++key) {
    const ParentID& p = *key;
    if (p && sets.removed.contains(*p)) continue;
    std::vector<const Node*> gone;
    for (const Node& kid : old.childrenOfParentID(p)) {
      if (sets.removed.contains(kid.id())) gone.push_back(&kid);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      const Node& node = **it;
      const ID& id = node.id();
      const ParentID current = live.parentOf(id).value_or(old.parentIDOf(id));
      const std::vector<ID>* siblings = live.find(current);
      const int index = siblings ? indexOf(*siblings, id) : -1;
      const int count = siblings ? static_cast<int>(siblings->size()) : 0;
      if (current != p || index < 0 || index >= count) {
        logError(removeReport(node, p, current, index, count));
        return false;
      }
      view.removeItem(index, Ref::parent(current));
      auto& list = live.childrenOf(current);
      list.erase(list.begin() + index);
      forget(id);
    }
  }
  return true;
}

// The rows of `ids` the view shows, sorted, each once.
template <class Target, class ID>
std::vector<int> uniqueRowsOf(Target& view, const std::vector<ID>& ids) {
  std::vector<int> rows;
  for (const ID& id : ids) {
    if (const int row = view.rowForItem(id); row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Every table of a snapshot is keyed by id, so a repeated id cannot be diffed.
template <class Snapshot>
std::optional<std::string> repeatedIDReport(const Snapshot& old, const Snapshot& next) {
  for (const auto* snapshot : {&old, &next}) {
    if (snapshot->repeatedIDs().empty()) continue;
    return Report("OUTLINE DIFF INVALID SNAPSHOT",
                  "REASON: Snapshot holds an identifier more than once.")
        .line("SNAPSHOT: ", snapshot == &old ? std::string("OLD") : std::string("NEW"))
        .line("REPEATED_ID: ", describe(snapshot->repeatedIDs().front()))
        .text;
  }
  return std::nullopt;
}

}  // namespace Branchwise::detail
