#pragma once

// The first-generation outline data source. It keeps no phase: while a batch runs, every answer
// reads the snapshot moved to and the one being left together, the new one first. Its batch
// inserts in two passes around the moves and removes last, and reloads changed rows only once
// the view has shown the batch.
// Neither tavrel nor tavrel-cli calls it; it is built and tested as part of Branchwise.

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Branchwise/DataSourceBase.h"

namespace Branchwise {

template <SnapshotItem Item>
class BranchwiseDataSource final : public detail::DataSourceBase<Item, BranchwiseSnapshot<Item>> {
  using Base = detail::DataSourceBase<Item, BranchwiseSnapshot<Item>>;

 public:
  using Snapshot = BranchwiseSnapshot<Item>;
  using typename Base::Completion;
  using typename Base::ID;
  using typename Base::Node;
  using typename Base::Ref;
  using typename Base::Target;
  using ParentID = std::optional<ID>;

  explicit BranchwiseDataSource(std::weak_ptr<Target> outlineView) : Base(std::move(outlineView)) {
    this->attach();
  }

  int numberOfChildren(const Ref& item) const override {
    this->affinity_.check("numberOfChildren");
    if (item.isPlaceholder) return 0;
    return std::max(this->countIn(this->current_, item),
                    this->fallback_ ? this->countIn(*this->fallback_, item) : 0);
  }

  Ref child(int index, const Ref& item) const override {
    this->affinity_.check("child");
    if (item.isPlaceholder) return Ref::placeholder();
    return this->childFrom(
        this->current_.childrenOfOutlineItem(item),
        this->fallback_ ? this->fallback_->childrenOfOutlineItem(item) : std::span<const Node>{},
        index);
  }

  bool isItemExpandable(const Ref& item) const override {
    this->affinity_.check("isItemExpandable");
    if (item.isPlaceholder) return false;
    const Node* node = this->current_.nodeForOutlineItem(item);
    if (!node && this->fallback_) node = this->fallback_->nodeForOutlineItem(item);
    return this->expandable(node);
  }

 private:
  class Transition;

  void applyDifferences(Snapshot old, Snapshot next, const std::shared_ptr<Target>& view,
                        const Completion& completion) override;
};

template <SnapshotItem Item>
class BranchwiseDataSource<Item>::Transition {
 public:
  Transition(const Snapshot& old, const Snapshot& next, Target& view)
      : old_(old), next_(next), view_(view), sets_(old, next), live_(detail::liveTreeOf(old)) {}

  // Inserted kids that have children of their own or a retained sibling after them; the moves
  // then settle them among their siblings.
  bool firstInsertions() {
    return insertions([&](std::span<const Node> kids, std::size_t o) {
      return !kids[o].children.empty() || retainedAfter(kids, o);
    });
  }

  // The inserted leaves the first pass left out, once every parent's kids stand in order.
  bool secondInsertions() {
    return insertions([&](std::span<const Node> kids, std::size_t o) {
      return kids[o].children.empty() && !retainedAfter(kids, o);
    });
  }

  // Parents from the last to the first, each parent's kids in order. Every kid present is
  // placed right before the first sibling the new snapshot puts after it, or left alone when it
  // already stands there, which leaves each parent's present kids in the new order.
  bool moves() {
    const auto& order = next_.parentOrder();
    for (auto key = order.rbegin(); key != order.rend(); ++key) {
      const ParentID& p = *key;
      const auto kids = next_.childrenOfParentID(p);
      const auto target = detail::positionsOf(kids);
      for (std::size_t o = 0; o < kids.size(); ++o) {
        const Node& kid = kids[o];
        const ID& id = kid.id();
        const std::optional<ParentID> liveParent = live_.parentOf(id);
        // An inserted leaf of the second pass is not in the view yet.
        if (!liveParent && sets_.inserted.contains(id)) continue;
        const ParentID from = liveParent.value_or(old_.parentIDOf(id));
        const Node* oldNode = old_.nodeForID(id);
        const std::vector<ID>* fromSiblings = live_.find(from);
        const int fromIndex = fromSiblings ? detail::indexOf(*fromSiblings, id) : -1;
        const int fromCount = fromSiblings ? static_cast<int>(fromSiblings->size()) : 0;
        if (live_.wouldMoveUnderItself(id, p)) {
          logError(detail::cycleReport(oldNode, kid, from, p));
          return false;
        }
        std::vector<ID> toSiblings = live_.find(p) ? *live_.find(p) : std::vector<ID>{};
        if (from == p) std::erase(toSiblings, id);
        const int toIndex = detail::placementIndex(toSiblings, target, static_cast<int>(o));
        if (from == p && fromIndex == toIndex) continue;
        if (fromIndex < 0 || fromIndex >= fromCount) {
          logError(detail::moveFromReport(oldNode, kid, fromIndex, toIndex, fromCount, from, p));
          return false;
        }
        view_.moveItem(fromIndex, Ref::parent(from), toIndex, Ref::parent(p));
        auto& fromList = live_.childrenOf(from);
        fromList.erase(fromList.begin() + fromIndex);
        auto& toList = live_.childrenOf(p);
        toList.insert(toList.begin() + toIndex, id);
        live_.parent[id] = p;
      }
    }
    return true;
  }

  // Last, so that retained items under a leaving parent have already been moved out of it.
  bool removals() {
    return detail::removeDroppedRows<Ref>(old_, sets_, live_, view_,
                                          [&](const ID& id) { live_.parent.erase(id); });
  }

  // Retained ids whose item changed, in the new snapshot's pre-order.
  std::vector<ID> changed() const { return detail::changedInOrder(old_, next_, sets_.retained); }

 private:
  bool retainedAfter(std::span<const Node> kids, std::size_t o) const {
    return std::any_of(kids.begin() + o + 1, kids.end(),
                       [&](const Node& kid) { return sets_.retained.contains(kid.id()); });
  }

  // Every parent key in the new pre-order, inserted ones included: an inserted parent has been
  // inserted (first pass) before its own key comes up.
  template <class Select>
  bool insertions(Select select) {
    for (const ParentID& p : next_.parentOrder()) {
      const Ref parentItem = Ref::parent(p);
      const auto kids = next_.childrenOfParentID(p);
      const auto target = detail::positionsOf(kids);
      for (std::size_t o = 0; o < kids.size(); ++o) {
        const Node& kid = kids[o];
        if (!sets_.inserted.contains(kid.id()) || !select(kids, o)) continue;
        auto& siblings = live_.childrenOf(p);
        // Placed among the live siblings by the new order. Counting only the kids already live
        // would ignore removed siblings still in the list: old [X A], new [A N] showed [N A].
        const int index = detail::placementIndex(siblings, target, static_cast<int>(o));
        const int liveCount = view_.numberOfChildren(parentItem);
        if (p && !live_.parent.contains(*p)) {
          logError(
              detail::insertReport(kid, index, liveCount, p, detail::kInsertUnderMissingParent));
          return false;
        }
        if (index > liveCount) {
          logError(detail::insertReport(kid, index, liveCount, p));
          return false;
        }
        view_.insertItem(index, parentItem, OutlineRow<ID>{kid.id(), {}});
        siblings.insert(siblings.begin() + index, kid.id());
        live_.parent[kid.id()] = p;
      }
    }
    return true;
  }

  const Snapshot& old_;
  const Snapshot& next_;
  Target& view_;
  detail::IDSets<Snapshot> sets_;
  detail::LiveTree<ID> live_;
};

template <SnapshotItem Item>
void BranchwiseDataSource<Item>::applyDifferences(Snapshot old, Snapshot next,
                                                  const std::shared_ptr<Target>& view,
                                                  const Completion& completion) {
  Transition transition(old, next, *view);
  this->fallback_ = old;
  this->current_ = next;
  view->beginUpdates();

  if (!transition.firstInsertions() || !transition.moves() || !transition.secondInsertions() ||
      !transition.removals()) {
    view->endUpdates();
    this->reload(std::move(next), view, completion);
    return;
  }

  std::vector<ID> changed = transition.changed();
  const std::vector<int> rows = detail::uniqueRowsOf(*view, changed);
  // The view may be gone by the time its animation ends; then there is nothing to reload.
  view->afterAnimations([weakView = std::weak_ptr<Target>(view), changed = std::move(changed)] {
    if (auto alive = weakView.lock()) {
      for (const ID& id : changed) alive->reloadItem(id);
    }
  });
  view->endUpdates();
  view->noteHeightOfRowsChanged(rows);
  this->fallback_.reset();
  if (completion) completion(true);
}

}  // namespace Branchwise
