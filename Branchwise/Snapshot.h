#pragma once

// Immutable, indexed pictures of a forest of tree nodes: what an outline data source shows at one
// moment, and the two ends of every animated transition.

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Branchwise/OutlineItem.h"
#include "Branchwise/TreeNode.h"

namespace Branchwise {

template <class Item>
concept SnapshotItem = TreeNodeProtocol<Item> && std::equality_comparable<Item> &&
    requires(const NodeIDOf<Item>& id) {
  std::hash<NodeIDOf<Item>>{}(id);
};

// An item as the outline view hands it back: the top level, a node named by its id (from either
// snapshot: the view compares ids only), or the data source's placeholder.
template <class ID>
struct OutlineRef {
  std::optional<ID> id;
  bool isPlaceholder = false;

  static OutlineRef topLevel() { return {}; }
  static OutlineRef item(ID id) { return {std::move(id), false}; }
  static OutlineRef placeholder() { return {std::nullopt, true}; }
  // The item the transition names for a parent id: nothing for the top level.
  static OutlineRef parent(const std::optional<ID>& id) { return {id, false}; }

  bool isTopLevel() const { return !id && !isPlaceholder; }
  friend bool operator==(const OutlineRef&, const OutlineRef&) = default;
};

namespace detail {

template <SnapshotItem Item>
class SnapshotCore {
 public:
  using ID = NodeIDOf<Item>;
  using ParentID = std::optional<ID>;
  using Node = OutlineItem<Item>;
  using Ref = OutlineRef<ID>;

  SnapshotCore() : data_(emptyData()) {}

  explicit SnapshotCore(std::vector<Item> items) {
    auto data = std::make_shared<Data>();
    data->originalTree.reserve(items.size());
    for (const Item& item : items) data->originalTree.push_back(convert(item));
    data->values = std::move(items);
    fillTables(*data, std::span<const Node>(data->originalTree), std::nullopt);
    data_ = std::move(data);
  }

  const std::vector<Node>& originalTree() const { return data_->originalTree; }
  const std::vector<Item>& values() const { return data_->values; }
  const std::unordered_map<ID, const Node*>& flattenedTree() const { return data_->flattenedTree; }
  const std::unordered_map<ParentID, std::span<const Node>>& childrenByParent() const {
    return data_->childrenByParent;
  }
  const std::unordered_map<ID, int>& childIndexByID() const { return data_->childIndexByID; }
  const std::unordered_map<ID, ParentID>& parentByID() const { return data_->parentByID; }
  const std::vector<ParentID>& parentOrder() const { return data_->parentOrder; }

  // Ids met more than once while building, in the order met. A snapshot that has any cannot be
  // diffed: every table keyed by id holds only the last node with that id.
  const std::vector<ID>& repeatedIDs() const { return data_->repeatedIDs; }

  std::unordered_set<ID> ids() const {
    std::unordered_set<ID> out;
    out.reserve(data_->flattenedTree.size());
    for (const auto& [id, node] : data_->flattenedTree) out.insert(id);
    return out;
  }

  const Node* nodeForID(const ID& id) const {
    auto it = data_->flattenedTree.find(id);
    return it == data_->flattenedTree.end() ? nullptr : it->second;
  }

  // Unknown ids read as the top level, like top-level ids.
  ParentID parentIDOf(const ID& id) const {
    auto it = data_->parentByID.find(id);
    return it == data_->parentByID.end() ? ParentID{} : it->second;
  }

  std::span<const Node> childrenOfParentID(const ParentID& parent) const {
    auto it = data_->childrenByParent.find(parent);
    return it == data_->childrenByParent.end() ? std::span<const Node>{} : it->second;
  }

  // This snapshot's own node with the ref's id; nothing for the top level or the placeholder.
  const Node* nodeForOutlineItem(const Ref& ref) const {
    if (!ref.id || ref.isPlaceholder) return nullptr;
    return nodeForID(*ref.id);
  }

  // The children of the ref's node; the top-level nodes for anything this snapshot does not
  // hold (the top level itself, the placeholder, an id it lacks).
  std::span<const Node> childrenOfOutlineItem(const Ref& ref) const {
    if (const Node* node = nodeForOutlineItem(ref)) return std::span<const Node>(node->children);
    return std::span<const Node>(data_->originalTree);
  }

  // Equal when the whole forests are: every node's value (the item type's equality) and every
  // children list, at every depth. Comparing the top-level values alone would call two snapshots
  // equal whose items compare by less than their subtrees, and apply would then drop the change.
  friend bool operator==(const SnapshotCore& a, const SnapshotCore& b) {
    if (a.data_ == b.data_) return true;
    return a.data_->values == b.data_->values &&
           sameForest(a.data_->originalTree, b.data_->originalTree);
  }

 protected:
  struct Data {
    std::vector<Node> originalTree;
    std::vector<Item> values;
    std::unordered_map<ID, const Node*> flattenedTree;
    std::unordered_map<ParentID, std::span<const Node>> childrenByParent;
    std::unordered_map<ID, int> childIndexByID;
    std::unordered_map<ID, ParentID> parentByID;
    std::vector<ParentID> parentOrder;
    std::vector<ID> repeatedIDs;
  };

  static Node convert(const Item& item) {
    std::vector<Node> kids;
    for (const Item& child : childrenOf(item)) kids.push_back(convert(child));
    return Node(item, std::move(kids));
  }

  // Pre-order; a later node with a repeated id overwrites the entries of an earlier one.
  static void fillTables(Data& data, std::span<const Node> nodes, const ParentID& parent) {
    data.childrenByParent[parent] = nodes;
    data.parentOrder.push_back(parent);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& node = nodes[i];
      const ID& id = node.id();
      if (!data.flattenedTree.insert_or_assign(id, &node).second) data.repeatedIDs.push_back(id);
      data.childIndexByID.insert_or_assign(id, static_cast<int>(i));
      data.parentByID.insert_or_assign(id, parent);
      fillTables(data, std::span<const Node>(node.children), ParentID(id));
    }
  }

  static bool sameForest(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!(a[i].value == b[i].value) || !sameForest(a[i].children, b[i].children)) return false;
    }
    return true;
  }

  static std::shared_ptr<const Data> emptyData() {
    static const std::shared_ptr<const Data> empty = std::make_shared<Data>();
    return empty;
  }

  // Immutable once built, so copies share it; node pointers and spans point into it.
  std::shared_ptr<const Data> data_;
};

}  // namespace detail

// The first generation's snapshot.
template <SnapshotItem Item>
class BranchwiseSnapshot final : public detail::SnapshotCore<Item> {
 public:
  using detail::SnapshotCore<Item>::SnapshotCore;
  static BranchwiseSnapshot empty() { return {}; }
};

// The second generation's snapshot, with the per-node digest its transition compares.
template <SnapshotItem Item>
class BranchwiseSnapshotV2 final : public detail::SnapshotCore<Item> {
  using Core = detail::SnapshotCore<Item>;

 public:
  using Core::Core;
  using typename Core::ID;
  using typename Core::Node;
  using typename Core::ParentID;

  struct ComparisonData {
    ParentID parentID;
    int index = 0;
    std::unordered_set<ID> descendantsByID;  // every id below the node, not its own
    bool isLeaf = true;
    friend bool operator==(const ComparisonData&, const ComparisonData&) = default;
  };

  static BranchwiseSnapshotV2 empty() { return {}; }

  // Computed afresh on every call.
  std::unordered_map<ID, ComparisonData> comparisonData() const {
    std::unordered_map<ID, ComparisonData> out;
    const auto& top = this->originalTree();
    for (std::size_t i = 0; i < top.size(); ++i) collect(out, top[i], std::nullopt, int(i));
    return out;
  }

 private:
  static std::unordered_set<ID> collect(std::unordered_map<ID, ComparisonData>& out,
                                        const Node& node, const ParentID& parent, int index) {
    std::unordered_set<ID> descendants;
    for (std::size_t j = 0; j < node.children.size(); ++j) {
      const Node& child = node.children[j];
      descendants.insert(child.id());
      auto below = collect(out, child, ParentID(node.id()), int(j));
      descendants.insert(below.begin(), below.end());
    }
    out.insert_or_assign(node.id(),
                         ComparisonData{parent, index, descendants, node.children.empty()});
    return descendants;
  }
};

}  // namespace Branchwise
