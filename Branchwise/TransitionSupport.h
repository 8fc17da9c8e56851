#pragma once

// Pieces both generations of the animated transition share: the id sets, the tables that model
// what the view holds at each step, and the texts of the diagnostic reports.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>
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
std::unordered_map<std::optional<ID>, std::vector<ID>> orderOf(
    const Snapshot& snapshot, const std::unordered_set<ID>* keep) {
  std::unordered_map<std::optional<ID>, std::vector<ID>> out;
  for (const auto& key : snapshot.parentOrder()) {
    auto& list = out[key];
    for (const auto& kid : snapshot.childrenOfParentID(key)) {
      if (!keep || keep->contains(kid.id())) list.push_back(kid.id());
    }
  }
  return out;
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
