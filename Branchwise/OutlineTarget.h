#pragma once

// The two sides of an outline: the view that shows rows (OutlineTarget) and the data source that
// answers its questions (OutlineSource). The view is told about row changes one index at a time,
// batched between beginUpdates and endUpdates, the way a tree view applies animated updates.

#include <any>
#include <functional>
#include <optional>
#include <vector>

#include "Branchwise/Snapshot.h"

namespace Branchwise {

// A row the view gains in one insertion: the item with the part of its subtree that arrives with
// it.
template <class ID>
struct OutlineRow {
  ID id;
  std::vector<OutlineRow> children;
  friend bool operator==(const OutlineRow&, const OutlineRow&) = default;
};

// Drag operations a drop target can accept, as a bit mask.
enum class DragOperation : unsigned {
  none = 0,
  copy = 1,
  link = 2,
  generic = 4,
  move = 16,
  remove = 32,
};

// Whatever the view's toolkit says about a drag in progress (a QMimeData pointer for Qt).
using DraggingInfo = std::any;

template <SnapshotItem Item>
class OutlineTarget;

// What a view may ask its data source, at any time, including in the middle of a batch.
template <SnapshotItem Item>
class OutlineSource {
 public:
  using ID = NodeIDOf<Item>;
  using Ref = OutlineRef<ID>;

  virtual ~OutlineSource() = default;

  virtual int numberOfChildren(const Ref& item) const = 0;
  virtual Ref child(int index, const Ref& item) const = 0;
  virtual bool isItemExpandable(const Ref& item) const = 0;
  virtual DragOperation dropOperation(OutlineTarget<Item>& view, const DraggingInfo& info,
                                      const Ref& proposedItem, int proposedChildIndex) const = 0;
  virtual bool performDrop(OutlineTarget<Item>& view, const DraggingInfo& info, const Ref& item,
                           int childIndex) const = 0;
  // The value a row shows: from the snapshot moved to, else from the one being left (a row that
  // is still on screen while it is being removed).
  virtual const Item* displayValue(const ID& id) const = 0;
};

// A view of rows. Indices count children of one parent; rows count the visible rows from the top.
template <SnapshotItem Item>
class OutlineTarget {
 public:
  using ID = NodeIDOf<Item>;
  using Ref = OutlineRef<ID>;

  virtual ~OutlineTarget() = default;

  // The data source is not owned; it detaches itself (nullptr) before it goes away.
  virtual void setDataSource(OutlineSource<Item>* source) = 0;
  virtual OutlineSource<Item>* dataSource() const = 0;

  virtual void beginUpdates() = 0;
  virtual void endUpdates() = 0;
  // The view's own count of the rows it holds under `parent`.
  virtual int numberOfChildren(const Ref& parent) = 0;
  virtual void insertItem(int index, const Ref& parent, const OutlineRow<ID>& row) = 0;
  virtual void removeItem(int index, const Ref& parent) = 0;
  // `toIndex` is the position the item takes once it has left `fromIndex`.
  virtual void moveItem(int fromIndex, const Ref& fromParent, int toIndex, const Ref& toParent) = 0;
  virtual void reloadItem(const ID& id) = 0;
  // Forgets every row and asks the data source afresh.
  virtual void reloadData() = 0;
  // -1 when the item is not on a visible row.
  virtual int rowForItem(const ID& id) = 0;
  virtual std::optional<ID> itemAtRow(int row) = 0;
  virtual void noteHeightOfRowsChanged(const std::vector<int>& rows) = 0;
  virtual bool isItemExpanded(const ID& id) = 0;
  virtual void setItemExpanded(const ID& id, bool expanded) = 0;
  // Runs `handler` once the changes of the last batch have been shown, later on the view's
  // thread; a view without animations may run it from its event loop.
  virtual void afterAnimations(std::function<void()> handler) = 0;
};

}  // namespace Branchwise
