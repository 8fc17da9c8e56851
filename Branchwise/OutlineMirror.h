#pragma once

// The rows a view holds, as a tree of ids that changes only through single-index insertions,
// removals and moves. It refuses every change that names a parent it does not hold or an index
// out of range, so a view built on it never shows a state its batch calls did not produce.

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Branchwise/OutlineTarget.h"

namespace Branchwise {

template <class ID>
class OutlineMirror final {
 public:
  struct Row {
    ID id;
    Row* parent = nullptr;  // nullptr: top level
    std::vector<std::unique_ptr<Row>> children;
  };
  using Ref = OutlineRef<ID>;

  OutlineMirror() = default;
  OutlineMirror(const OutlineMirror&) = delete;
  OutlineMirror& operator=(const OutlineMirror&) = delete;

  const std::vector<std::unique_ptr<Row>>& topLevel() const { return top_; }

  // The children list of a parent; nullptr for an id the mirror does not hold or the placeholder.
  const std::vector<std::unique_ptr<Row>>* childrenOf(const Ref& parent) const {
    if (parent.isPlaceholder) return nullptr;
    if (!parent.id) return &top_;
    const Row* row = find(*parent.id);
    return row ? &row->children : nullptr;
  }

  Row* find(const ID& id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : it->second;
  }

  // Position of `row` among its siblings.
  int indexOf(const Row* row) const {
    const auto& siblings = row->parent ? row->parent->children : top_;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() == row) return static_cast<int>(i);
    }
    return -1;
  }

  bool canInsert(int index, const Ref& parent, const OutlineRow<ID>& row) const {
    const auto* list = childrenOf(parent);
    return list && index >= 0 && static_cast<std::size_t>(index) <= list->size() && !holdsAny(row);
  }
  void insert(int index, const Ref& parent, const OutlineRow<ID>& row) {
    Row* owner = parent.id ? find(*parent.id) : nullptr;
    auto& list = owner ? owner->children : top_;
    list.insert(list.begin() + index, build(row, owner));
  }

  bool canRemove(int index, const Ref& parent) const {
    const auto* list = childrenOf(parent);
    return list && index >= 0 && static_cast<std::size_t>(index) < list->size();
  }
  void remove(int index, const Ref& parent) {
    auto& list = mutableChildren(parent);
    forget(*list[index]);
    list.erase(list.begin() + index);
  }

  // A row cannot move under itself or one of its own descendants.
  bool canMove(int fromIndex, const Ref& fromParent, int toIndex, const Ref& toParent) const {
    const auto* from = childrenOf(fromParent);
    const auto* to = childrenOf(toParent);
    if (!from || !to || fromIndex < 0 || static_cast<std::size_t>(fromIndex) >= from->size()) {
      return false;
    }
    const bool sameList = from == to;
    const std::size_t limit = sameList ? to->size() - 1 : to->size();
    if (toIndex < 0 || static_cast<std::size_t>(toIndex) > limit) return false;
    const Row* moving = (*from)[fromIndex].get();
    for (const Row* r = toParent.id ? find(*toParent.id) : nullptr; r; r = r->parent) {
      if (r == moving) return false;
    }
    return true;
  }
  void move(int fromIndex, const Ref& fromParent, int toIndex, const Ref& toParent) {
    auto& from = mutableChildren(fromParent);
    std::unique_ptr<Row> row = std::move(from[fromIndex]);
    from.erase(from.begin() + fromIndex);
    auto& to = mutableChildren(toParent);
    row->parent = toParent.id ? find(*toParent.id) : nullptr;
    to.insert(to.begin() + toIndex, std::move(row));
  }

  void clear() {
    top_.clear();
    byID_.clear();
  }

  // Rebuilds every row from the data source's answers. An id met twice keeps its first row in
  // the lookup table; the later row is shown all the same.
  template <class Source>
  void rebuildFrom(const Source& source) {
    clear();
    fill(source, Ref::topLevel(), nullptr, top_);
  }

  // Visible rows in order: a row's children follow it when `isExpanded` says so.
  template <class Visit>
  void forEachVisibleRow(const std::function<bool(const Row&)>& isExpanded, Visit&& visit) const {
    int row = 0;
    walkVisible(top_, isExpanded, visit, row);
  }

  // The mirror as plain rows, for comparison with a snapshot.
  std::vector<OutlineRow<ID>> rows() const { return export_(top_); }

 private:
  std::vector<std::unique_ptr<Row>>& mutableChildren(const Ref& parent) {
    if (!parent.id) return top_;
    return find(*parent.id)->children;
  }

  bool holdsAny(const OutlineRow<ID>& row) const {
    if (byID_.contains(row.id)) return true;
    return std::any_of(row.children.begin(), row.children.end(),
                       [&](const OutlineRow<ID>& kid) { return holdsAny(kid); });
  }

  std::unique_ptr<Row> build(const OutlineRow<ID>& row, Row* parent) {
    auto made = std::make_unique<Row>(Row{row.id, parent, {}});
    byID_.emplace(row.id, made.get());
    for (const auto& kid : row.children) made->children.push_back(build(kid, made.get()));
    return made;
  }

  void forget(const Row& row) {
    auto it = byID_.find(row.id);
    if (it != byID_.end() && it->second == &row) byID_.erase(it);
    for (const auto& kid : row.children) forget(*kid);
  }

  template <class Source>
  void fill(const Source& source, const Ref& parent, Row* owner,
            std::vector<std::unique_ptr<Row>>& list) {
    const int count = source.numberOfChildren(parent);
    for (int i = 0; i < count; ++i) {
      const Ref kid = source.child(i, parent);
      // Outside a batch every answer is a node; a placeholder has no id to show.
      if (!kid.id) continue;
      auto made = std::make_unique<Row>(Row{*kid.id, owner, {}});
      byID_.emplace(*kid.id, made.get());
      Row* raw = made.get();
      list.push_back(std::move(made));
      fill(source, kid, raw, raw->children);
    }
  }

  template <class Visit>
  static bool walkVisible(const std::vector<std::unique_ptr<Row>>& list,
                          const std::function<bool(const Row&)>& isExpanded, Visit& visit,
                          int& row) {
    for (const auto& r : list) {
      if (!visit(*r, row++)) return false;
      if (!r->children.empty() && isExpanded(*r) &&
          !walkVisible(r->children, isExpanded, visit, row)) {
        return false;
      }
    }
    return true;
  }

  static std::vector<OutlineRow<ID>> export_(const std::vector<std::unique_ptr<Row>>& list) {
    std::vector<OutlineRow<ID>> out;
    for (const auto& r : list) out.push_back(OutlineRow<ID>{r->id, export_(r->children)});
    return out;
  }

  std::vector<std::unique_ptr<Row>> top_;
  std::unordered_map<ID, Row*> byID_;
};

}  // namespace Branchwise
