#pragma once

// What both generations of the outline data source share: the client's functions, the view held
// weakly, the snapshots in play, the plain reload and the lookups by id and row.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "Branchwise/OutlineTarget.h"
#include "Branchwise/TransitionSupport.h"

namespace Branchwise::detail {

template <SnapshotItem Item, class Snapshot>
class DataSourceBase : public OutlineSource<Item> {
 public:
  using ID = NodeIDOf<Item>;
  using Ref = OutlineRef<ID>;
  using Node = OutlineItem<Item>;
  using Target = OutlineTarget<Item>;
  using Completion = std::function<void(bool)>;
  using IsExpandable = std::function<bool(const Item&)>;
  using ValidateDrop =
      std::function<DragOperation(Target&, const DraggingInfo&, const Item*, int childIndex)>;
  using AcceptDrop = std::function<bool(Target&, const DraggingInfo&, const Item*, int childIndex)>;

  // Fade with slide-down, the options every insertion and removal is meant to animate with.
  static constexpr unsigned kAnimationOptions = 0x21;

  IsExpandable isExpandable;
  ValidateDrop validateDrop;
  AcceptDrop acceptDrop;

  unsigned insertionAnimationOptions() const { return kAnimationOptions; }
  unsigned removalAnimationOptions() const { return kAnimationOptions; }

  DataSourceBase(const DataSourceBase&) = delete;
  DataSourceBase& operator=(const DataSourceBase&) = delete;

  ~DataSourceBase() override {
    if (auto view = outlineView_.lock(); view && view->dataSource() == this) {
      view->setDataSource(nullptr);
    }
  }

  std::shared_ptr<Target> outlineView() const { return outlineView_.lock(); }
  const Snapshot& currentSnapshot() const { return current_; }
  const std::optional<Snapshot>& fallbackSnapshot() const { return fallback_; }

  const Item* valueForID(const ID& id) const {
    affinity_.check("valueForID");
    const Node* node = current_.nodeForID(id);
    return node ? &node->value : nullptr;
  }

  std::optional<Item> valueAtRow(int row) const {
    affinity_.check("valueAtRow");
    auto view = outlineView_.lock();
    if (!view || row < 0) return std::nullopt;
    auto id = view->itemAtRow(row);
    if (!id) return std::nullopt;
    const Node* node = current_.nodeForID(*id);
    if (!node) return std::nullopt;
    return node->value;
  }

  std::optional<int> rowForValue(const Item& value) const {
    affinity_.check("rowForValue");
    auto view = outlineView_.lock();
    if (!view || current_.nodeForID(nodeID(value)) == nullptr) return std::nullopt;
    const int row = view->rowForItem(nodeID(value));
    if (row < 0) return std::nullopt;
    return row;
  }

  // Shows `snapshot`; `completion` runs once, when it is in place: false when nothing changed.
  void apply(Snapshot snapshot, bool animatingDifferences, const Completion& completion = {}) {
    affinity_.check("apply");
    auto view = outlineView_.lock();
    if (!view) {
      enterIdle(std::move(snapshot));
      if (completion) completion(true);
      return;
    }
    if (snapshot == current_) {
      enterIdle(std::move(snapshot));
      if (completion) completion(false);
      return;
    }
    if (animatingDifferences) {
      // Maps keyed by identifier cannot describe a tree that repeats one: reload instead.
      if (auto report = detail::repeatedIDReport(current_, snapshot)) {
        logError(*report);
        reload(std::move(snapshot), view, completion);
        return;
      }
      applyDifferences(current_, std::move(snapshot), view, completion);
    } else {
      reload(std::move(snapshot), view, completion);
    }
  }

  // The non-animated way in; also where a failed transition ends.
  void reload(Snapshot snapshot, const std::shared_ptr<Target>& view, const Completion& done) {
    affinity_.check("reload");
    enterIdle(std::move(snapshot));
    if (view) view->reloadData();
    if (done) done(true);
  }

  // OutlineSource answers shared by both generations. The drop answers read the snapshot moved
  // to, whatever the phase.
  DragOperation dropOperation(Target& view, const DraggingInfo& info, const Ref& item,
                              int index) const override {
    affinity_.check("dropOperation");
    if (!validateDrop) return DragOperation::none;
    return validateDrop(view, info, valueIn(current_, item), index);
  }
  bool performDrop(Target& view, const DraggingInfo& info, const Ref& item,
                   int index) const override {
    affinity_.check("performDrop");
    return acceptDrop ? acceptDrop(view, info, valueIn(current_, item), index) : false;
  }
  const Item* displayValue(const ID& id) const override {
    affinity_.check("displayValue");
    if (const Node* node = current_.nodeForID(id)) return &node->value;
    if (fallback_) {
      if (const Node* node = fallback_->nodeForID(id)) return &node->value;
    }
    return nullptr;
  }

 protected:
  explicit DataSourceBase(std::weak_ptr<Target> view) : outlineView_(std::move(view)) {}

  // The last step of construction: the data source answers the view from now on.
  void attach() {
    if (auto view = outlineView_.lock()) view->setDataSource(this);
  }

  // One animated batch from `old` to `next`; each generation orders its batch its own way.
  virtual void applyDifferences(Snapshot old, Snapshot next, const std::shared_ptr<Target>& view,
                                const Completion& completion) = 0;

  virtual void enterIdle(Snapshot snapshot) {
    current_ = std::move(snapshot);
    fallback_.reset();
  }

  static const Item* valueIn(const Snapshot& snapshot, const Ref& item) {
    const Node* node = snapshot.nodeForOutlineItem(item);
    return node ? &node->value : nullptr;
  }

  static int countIn(const Snapshot& snapshot, const Ref& item) {
    return static_cast<int>(snapshot.childrenOfOutlineItem(item).size());
  }

  // Entry `index` of the first list, else of the second, else the placeholder.
  static Ref childFrom(std::span<const Node> first, std::span<const Node> second, int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < first.size()) {
      return Ref::item(first[index].id());
    }
    if (index >= 0 && static_cast<std::size_t>(index) < second.size()) {
      return Ref::item(second[index].id());
    }
    return Ref::placeholder();
  }

  bool expandable(const Node* node) const {
    return node && isExpandable && isExpandable(node->value);
  }

  std::weak_ptr<Target> outlineView_;
  Snapshot current_;
  std::optional<Snapshot> fallback_;
  ThreadAffinity affinity_;
};

}  // namespace Branchwise::detail
