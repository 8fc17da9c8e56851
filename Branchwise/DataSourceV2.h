#pragma once

// The second-generation outline data source: snapshots applied to a view by a full reload or by
// one batch of single-row removals, insertions and moves, whose answers to the view follow the
// phase the batch is in.
// Neither tavrel nor tavrel-cli calls it; it is built and tested as part of Branchwise.

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Branchwise/DataSourceBase.h"

namespace Branchwise {

template <SnapshotItem Item>
class BranchwiseDataSourceV2 final
    : public detail::DataSourceBase<Item, BranchwiseSnapshotV2<Item>> {
  using Base = detail::DataSourceBase<Item, BranchwiseSnapshotV2<Item>>;

 public:
  using Snapshot = BranchwiseSnapshotV2<Item>;
  using typename Base::Completion;
  using typename Base::ID;
  using typename Base::Node;
  using typename Base::Ref;
  using typename Base::Target;
  using ParentID = std::optional<ID>;

  // `reload`: no batch runs, or only its reloading of changed rows is left.
  enum class UpdatePhase { reload, removals, insertions, moves };

  explicit BranchwiseDataSourceV2(std::weak_ptr<Target> outlineView)
      : Base(std::move(outlineView)) {
    this->attach();
  }

  UpdatePhase updatePhase() const { return phase_; }

  // Answers to the view. The phase names the snapshot: the one being left while rows are
  // removed, the one moved to while rows are inserted, both while rows are moved.
  int numberOfChildren(const Ref& item) const override {
    this->affinity_.check("numberOfChildren");
    if (item.isPlaceholder) return 0;
    switch (phase_) {
      case UpdatePhase::removals:
        return this->countIn(oldOrNew(), item);
      case UpdatePhase::moves:
        return std::max(this->countIn(this->current_, item),
                        this->fallback_ ? this->countIn(*this->fallback_, item) : 0);
      case UpdatePhase::reload:
      case UpdatePhase::insertions:
        break;
    }
    return this->countIn(this->current_, item);
  }

  Ref child(int index, const Ref& item) const override {
    this->affinity_.check("child");
    if (item.isPlaceholder) return Ref::placeholder();
    switch (phase_) {
      case UpdatePhase::removals:
        return this->childFrom(oldOrNew().childrenOfOutlineItem(item), {}, index);
      case UpdatePhase::moves:
        if (this->fallback_) {
          return this->childFrom(this->fallback_->childrenOfOutlineItem(item),
                                 this->current_.childrenOfOutlineItem(item), index);
        }
        break;
      case UpdatePhase::reload:
      case UpdatePhase::insertions:
        break;
    }
    return this->childFrom(this->current_.childrenOfOutlineItem(item), {}, index);
  }

  bool isItemExpandable(const Ref& item) const override {
    this->affinity_.check("isItemExpandable");
    if (item.isPlaceholder) return false;
    const Node* node = nullptr;
    switch (phase_) {
      case UpdatePhase::removals:
        node = oldOrNew().nodeForOutlineItem(item);
        break;
      case UpdatePhase::moves:
        if (this->fallback_) node = this->fallback_->nodeForOutlineItem(item);
        if (!node) node = this->current_.nodeForOutlineItem(item);
        break;
      case UpdatePhase::reload:
      case UpdatePhase::insertions:
        node = this->current_.nodeForOutlineItem(item);
        break;
    }
    return this->expandable(node);
  }

 private:
  void enterIdle(Snapshot snapshot) override {
    phase_ = UpdatePhase::reload;
    Base::enterIdle(std::move(snapshot));
  }

  const Snapshot& oldOrNew() const { return this->fallback_ ? *this->fallback_ : this->current_; }

  class Transition;

  void applyDifferences(Snapshot old, Snapshot next, const std::shared_ptr<Target>& view,
                        const Completion& completion) override;

  UpdatePhase phase_ = UpdatePhase::reload;
};

// One animated batch from `old` to `next`. Every index is computed from `live`, the model of
// what the view holds at that moment, and checked before the view is told; a failed check ends
// in a full reload.
template <SnapshotItem Item>
class BranchwiseDataSourceV2<Item>::Transition {
 public:
  Transition(const Snapshot& old, const Snapshot& next, Target& view)
      : old_(old),
        next_(next),
        view_(view),
        sets_(old, next),
        oldDigest_(old.comparisonData()),
        newDigest_(next.comparisonData()),
        live_(detail::liveTreeOf(old)) {}

  // False after a failed check, whose report has been written.
  bool removals() {
    return detail::removeDroppedRows<Ref>(old_, sets_, live_, view_, [&](const ID& id) {
      forget(id);
      for (const ID& below : oldDigest_.at(id).descendantsByID) forget(below);
    });
  }

  bool insertions() {
    for (const ParentID& p : next_.parentOrder()) {
      if (p && sets_.inserted.contains(*p)) continue;
      const Ref parentItem = Ref::parent(p);
      const auto kids = next_.childrenOfParentID(p);
      const auto target = detail::positionsOf(kids);
      for (std::size_t o = 0; o < kids.size(); ++o) {
        const Node& kid = kids[o];
        if (!sets_.inserted.contains(kid.id())) continue;
        auto& siblings = live_.childrenOf(p);
        const int index = detail::placementIndex(siblings, target, static_cast<int>(o));
        const int liveCount = view_.numberOfChildren(parentItem);
        // A retained parent whose old ancestor was removed left the view with it; the view
        // would answer 0 children for it and take the insertion nowhere.
        if (p && !live_.parent.contains(*p)) {
          logError(
              detail::insertReport(kid, index, liveCount, p, detail::kInsertUnderMissingParent));
          return false;
        }
        if (index > liveCount) {
          logError(detail::insertReport(kid, index, liveCount, p));
          return false;
        }
        view_.insertItem(index, parentItem, arrivingRow(kid));
        siblings.insert(siblings.begin() + index, kid.id());
        recordArrival(kid.id(), p);
        for (const ID& below : newDigest_.at(kid.id()).descendantsByID) {
          if (sets_.inserted.contains(below)) recordArrival(below, newDigest_.at(below).parentID);
        }
      }
    }
    return true;
  }

  // Every kid of every parent, inserted ones too, in the new order: each goes right before the
  // first sibling the new snapshot places after it, and stays put when it already stands there.
  // Visiting kids in order this way leaves each parent's kids in the new order whatever the view
  // held before. Leaving alone a retained kid merely because its rank among retained siblings is
  // unchanged is not enough: an insertion placed among siblings that had not been moved yet can
  // then end up on the wrong side of it, silently (old [u s v], new [w s k u]: the view showed
  // [w k s u]).
  bool moves() {
    for (const ParentID& p : next_.parentOrder()) {
      const Ref toItem = Ref::parent(p);
      const auto kids = next_.childrenOfParentID(p);
      const auto target = detail::positionsOf(kids);
      for (std::size_t o = 0; o < kids.size(); ++o) {
        const Node& kid = kids[o];
        const ID& id = kid.id();
        const Node* oldNode = old_.nodeForID(id);
        const ParentID from = live_.parentOf(id).value_or(old_.parentIDOf(id));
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
        view_.moveItem(fromIndex, Ref::parent(from), toIndex, toItem);
        auto& fromList = live_.childrenOf(from);
        fromList.erase(fromList.begin() + fromIndex);
        auto& toList = live_.childrenOf(p);
        toList.insert(toList.begin() + toIndex, id);
        live_.parent[id] = p;
      }
    }
    return true;
  }

  // Rows whose item changed, reloaded in the new snapshot's pre-order.
  std::vector<ID> reloads() {
    std::vector<ID> reloaded = detail::changedInOrder(old_, next_, sets_.retained);
    for (const ID& id : reloaded) view_.reloadItem(id);
    return reloaded;
  }

 private:
  void forget(const ID& id) {
    live_.parent.erase(id);
    live_.children.erase(ParentID(id));
  }

  // An inserted item arrives with the inserted part of its subtree; retained items placed under
  // it come later, as moves.
  std::vector<ID> insertedChildren(const ID& id) const {
    std::vector<ID> out;
    for (const Node& kid : next_.childrenOfParentID(ParentID(id))) {
      if (sets_.inserted.contains(kid.id())) out.push_back(kid.id());
    }
    return out;
  }

  OutlineRow<ID> arrivingRow(const Node& node) const {
    OutlineRow<ID> row{node.id(), {}};
    for (const Node& kid : node.children) {
      if (sets_.inserted.contains(kid.id())) row.children.push_back(arrivingRow(kid));
    }
    return row;
  }

  void recordArrival(const ID& id, const ParentID& parent) {
    live_.parent[id] = parent;
    live_.children[ParentID(id)] = insertedChildren(id);
  }

  const Snapshot& old_;
  const Snapshot& next_;
  Target& view_;
  detail::IDSets<Snapshot> sets_;
  std::unordered_map<ID, typename Snapshot::ComparisonData> oldDigest_, newDigest_;
  detail::LiveTree<ID> live_;
};

template <SnapshotItem Item>
void BranchwiseDataSourceV2<Item>::applyDifferences(Snapshot old, Snapshot next,
                                                    const std::shared_ptr<Target>& view,
                                                    const Completion& completion) {
  Transition transition(old, next, *view);
  this->fallback_ = old;
  this->current_ = next;
  view->beginUpdates();

  auto abort = [&] {
    phase_ = UpdatePhase::reload;
    view->endUpdates();
    this->reload(next, view, completion);
  };
  phase_ = UpdatePhase::removals;
  if (!transition.removals()) return abort();
  phase_ = UpdatePhase::insertions;
  if (!transition.insertions()) return abort();
  phase_ = UpdatePhase::moves;
  if (!transition.moves()) return abort();

  phase_ = UpdatePhase::reload;
  const std::vector<ID> reloaded = transition.reloads();
  view->endUpdates();
  view->noteHeightOfRowsChanged(detail::uniqueRowsOf(*view, reloaded));
  enterIdle(std::move(next));
  if (completion) completion(true);
}

}  // namespace Branchwise
