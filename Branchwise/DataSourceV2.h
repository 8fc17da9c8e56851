#pragma once

// The second-generation outline data source: snapshots applied to a view by a full reload or by
// one batch of single-row removals, insertions and moves, whose answers to the view follow the
// phase the batch is in.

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

  // Shows `snapshot`; `completion` runs once, when it is in place: false when nothing changed.
  void apply(Snapshot snapshot, bool animatingDifferences, const Completion& completion = {}) {
    this->affinity_.check("apply");
    auto view = this->outlineView_.lock();
    if (!view) {
      enterIdle(std::move(snapshot));
      if (completion) completion(true);
      return;
    }
    if (snapshot == this->current_) {
      enterIdle(std::move(snapshot));
      if (completion) completion(false);
      return;
    }
    if (animatingDifferences) {
      applyDifferences(this->current_, std::move(snapshot), view, completion);
    } else {
      this->reload(std::move(snapshot), view, completion);
    }
  }

  // Answers to the view. The phase names the snapshot: the one being left while rows are
  // removed, the one moved to while rows are inserted, both while rows are moved.
  int numberOfChildren(const Ref& item) const override {
    this->affinity_.check("numberOfChildren");
    if (item.isPlaceholder) return 0;
    switch (phase_) {
      case UpdatePhase::removals: return this->countIn(oldOrNew(), item);
      case UpdatePhase::moves:
        return std::max(this->countIn(this->current_, item),
                        this->fallback_ ? this->countIn(*this->fallback_, item) : 0);
      case UpdatePhase::reload:
      case UpdatePhase::insertions: break;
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
      case UpdatePhase::insertions: break;
    }
    return this->childFrom(this->current_.childrenOfOutlineItem(item), {}, index);
  }

  bool isItemExpandable(const Ref& item) const override {
    this->affinity_.check("isItemExpandable");
    if (item.isPlaceholder) return false;
    const Node* node = nullptr;
    switch (phase_) {
      case UpdatePhase::removals: node = oldOrNew().nodeForOutlineItem(item); break;
      case UpdatePhase::moves:
        if (this->fallback_) node = this->fallback_->nodeForOutlineItem(item);
        if (!node) node = this->current_.nodeForOutlineItem(item);
        break;
      case UpdatePhase::reload:
      case UpdatePhase::insertions: node = this->current_.nodeForOutlineItem(item); break;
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
                        const Completion& completion);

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
        newDigest_(next.comparisonData()) {
    live_.children = detail::orderOf(old, static_cast<const std::unordered_set<ID>*>(nullptr));
    for (const auto& [id, node] : old.flattenedTree()) live_.parent[id] = old.parentIDOf(id);
  }

  // False after a failed check, whose report has been written.
  bool removals() {
    const auto& order = old_.parentOrder();
    for (auto key = order.rbegin(); key != order.rend(); ++key) {
      const ParentID& p = *key;
      if (p && sets_.removed.contains(*p)) continue;
      std::vector<const Node*> gone;
      for (const Node& kid : old_.childrenOfParentID(p)) {
        if (sets_.removed.contains(kid.id())) gone.push_back(&kid);
      }
      for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        const Node& node = **it;
        const ID& id = node.id();
        const ParentID current = live_.parentOf(id).value_or(old_.parentIDOf(id));
        const std::vector<ID>* siblings = live_.find(current);
        const int index = siblings ? detail::indexOf(*siblings, id) : -1;
        const int count = siblings ? static_cast<int>(siblings->size()) : 0;
        if (current != p || index < 0 || index >= count) {
          logError(detail::removeReport(node, p, current, index, count));
          return false;
        }
        view_.removeItem(index, Ref::parent(current));
        auto& list = live_.childrenOf(current);
        list.erase(list.begin() + index);
        forget(id);
        for (const ID& below : oldDigest_.at(id).descendantsByID) forget(below);
      }
    }
    return true;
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
          logError(detail::insertReport(kid, index, liveCount, p,
                                        detail::kInsertUnderMissingParent));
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
        if (wouldMoveUnderItself(id, p)) {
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
    std::vector<ID> reloaded;
    for (const ID& id : detail::retainedInOrder(next_, sets_.retained)) {
      if (!(old_.nodeForID(id)->value == next_.nodeForID(id)->value)) {
        view_.reloadItem(id);
        reloaded.push_back(id);
      }
    }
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

  // True when the target parent is the item itself or lies below it in the live tree.
  bool wouldMoveUnderItself(const ID& id, const ParentID& target) const {
    std::optional<ID> cursor = target;
    // The walk is bounded by the number of live entries, so a damaged table cannot loop.
    for (std::size_t steps = 0; cursor && steps <= live_.parent.size(); ++steps) {
      if (*cursor == id) return true;
      cursor = live_.parentOf(*cursor).value_or(std::nullopt);
    }
    return false;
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
  if (auto report = detail::repeatedIDReport(old, next)) {
    logError(*report);
    this->reload(std::move(next), view, completion);
    return;
  }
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
  std::vector<int> rows;
  for (const ID& id : reloaded) {
    if (const int row = view->rowForItem(id); row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  view->noteHeightOfRowsChanged(rows);
  enterIdle(std::move(next));
  if (completion) completion(true);
}

}  // namespace Branchwise
