#pragma once

// A Qt item model that is the view side of a Branchwise data source: it holds the rows the data
// source told it about and passes every single-row change to Qt views as the matching
// begin/end pair, so a QTreeView keeps selection and expansion across a batch. Between any two
// signals it answers from its own rows, which are exactly what the batch calls produced so far.
//
// Qt has no animation groupings for item views: beginUpdates/endUpdates only bracket the batch,
// and handlers meant for the end of an animation run from the event loop once the batch is done.
// Neither tavrel nor tavrel-cli uses it (the panel's outline has a model over its shared rows);
// it is built and tested as part of Branchwise.

#include <QAbstractItemModel>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Branchwise/Logging.h"
#include "Branchwise/OutlineMirror.h"
#include "Branchwise/OutlineTarget.h"

namespace Branchwise {

template <SnapshotItem Item>
class OutlineItemModel final : public QAbstractItemModel, public OutlineTarget<Item> {
 public:
  using ID = NodeIDOf<Item>;
  using Ref = OutlineRef<ID>;
  using Mirror = OutlineMirror<ID>;
  using Row = typename Mirror::Row;
  // What a row shows for a role; an invalid QVariant for roles it does not answer.
  using DataFunction = std::function<QVariant(const Item&, int role)>;

  explicit OutlineItemModel(DataFunction data, QObject* parent = nullptr)
      : QAbstractItemModel(parent), data_(std::move(data)) {}

  // The tree view whose expansion decides which rows are visible; without one every row counts
  // as collapsed unless setItemExpanded said otherwise.
  void setTreeView(QTreeView* view) { view_ = view; }

  const Mirror& rows() const { return mirror_; }

  // QAbstractItemModel
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    if (column != 0 || row < 0) return {};
    const auto& list = childrenOf(parent);
    if (static_cast<std::size_t>(row) >= list.size()) return {};
    return createIndex(row, 0, list[row].get());
  }

  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    const Row* up = rowAt(child)->parent;
    return up ? createIndex(mirror_.indexOf(up), 0, const_cast<Row*>(up)) : QModelIndex();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(childrenOf(parent).size());
  }

  int columnCount(const QModelIndex& = {}) const override { return 1; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || !source_ || !data_) return {};
    const Item* value = source_->displayValue(rowAt(index)->id);
    return value ? data_(*value, role) : QVariant();
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
  }

  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                       const QModelIndex& parent) const override {
    if (!source_) return false;
    auto* self = const_cast<OutlineItemModel*>(this);
    return source_->dropOperation(*self, DraggingInfo(data), refFor(parent), row) !=
           DragOperation::none;
  }

  bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                    const QModelIndex& parent) override {
    return source_ && source_->performDrop(*this, DraggingInfo(data), refFor(parent), row);
  }

  // OutlineTarget
  void setDataSource(OutlineSource<Item>* source) override { source_ = source; }
  OutlineSource<Item>* dataSource() const override { return source_; }

  void beginUpdates() override { ++batchDepth_; }

  void endUpdates() override {
    if (batchDepth_ > 0) --batchDepth_;
    // A refused call left the rows behind the data source; show its answers in full instead.
    if (batchDepth_ == 0 && desynchronised_) {
      desynchronised_ = false;
      reloadData();
    }
  }

  int numberOfChildren(const Ref& parent) override {
    const auto* list = mirror_.childrenOf(parent);
    return list ? static_cast<int>(list->size()) : 0;
  }

  void insertItem(int index, const Ref& parent, const OutlineRow<ID>& row) override {
    if (!mirror_.canInsert(index, parent, row)) return refuse("insert");
    beginInsertRows(indexFor(parent), index, index);
    mirror_.insert(index, parent, row);
    endInsertRows();
  }

  void removeItem(int index, const Ref& parent) override {
    if (!mirror_.canRemove(index, parent)) return refuse("remove");
    beginRemoveRows(indexFor(parent), index, index);
    mirror_.remove(index, parent);
    endRemoveRows();
  }

  void moveItem(int fromIndex, const Ref& fromParent, int toIndex, const Ref& toParent) override {
    if (!mirror_.canMove(fromIndex, fromParent, toIndex, toParent)) return refuse("move");
    // Qt counts the destination before the row leaves its place; the batch counts after.
    const bool sameParent = mirror_.childrenOf(fromParent) == mirror_.childrenOf(toParent);
    const int destination = sameParent && toIndex > fromIndex ? toIndex + 1 : toIndex;
    if (!beginMoveRows(indexFor(fromParent), fromIndex, fromIndex, indexFor(toParent),
                       destination)) {
      return refuse("move");
    }
    mirror_.move(fromIndex, fromParent, toIndex, toParent);
    endMoveRows();
  }

  void reloadItem(const ID& id) override {
    const QModelIndex index = indexFor(Ref::item(id));
    if (index.isValid()) emit dataChanged(index, index);
  }

  void reloadData() override {
    beginResetModel();
    if (source_) {
      mirror_.rebuildFrom(*source_);
    } else {
      mirror_.clear();
    }
    endResetModel();
  }

  int rowForItem(const ID& id) override {
    int found = -1;
    mirror_.forEachVisibleRow(expandedPredicate(), [&](const Row& row, int number) {
      if (!(row.id == id)) return true;
      found = number;
      return false;
    });
    return found;
  }

  std::optional<ID> itemAtRow(int wanted) override {
    std::optional<ID> found;
    mirror_.forEachVisibleRow(expandedPredicate(), [&](const Row& row, int number) {
      if (number != wanted) return true;
      found = row.id;
      return false;
    });
    return found;
  }

  void noteHeightOfRowsChanged(const std::vector<int>& rows) override {
    std::unordered_set<int> wanted(rows.begin(), rows.end());
    std::vector<QModelIndex> changed;
    mirror_.forEachVisibleRow(expandedPredicate(), [&](const Row& row, int number) {
      if (wanted.contains(number)) changed.push_back(indexOf(row));
      return true;
    });
    for (const QModelIndex& index : changed) emit dataChanged(index, index, {Qt::SizeHintRole});
  }

  bool isItemExpanded(const ID& id) override {
    if (view_) return view_->isExpanded(indexFor(Ref::item(id)));
    return expanded_.contains(id);
  }

  void setItemExpanded(const ID& id, bool expanded) override {
    if (view_) {
      view_->setExpanded(indexFor(Ref::item(id)), expanded);
    } else if (expanded) {
      expanded_.insert(id);
    } else {
      expanded_.erase(id);
    }
  }

  void afterAnimations(std::function<void()> handler) override {
    // Context `this`: a handler still queued when the model goes away is dropped.
    QTimer::singleShot(0, this, std::move(handler));
  }

 private:
  static Row* rowAt(const QModelIndex& index) { return static_cast<Row*>(index.internalPointer()); }

  const std::vector<std::unique_ptr<Row>>& childrenOf(const QModelIndex& parent) const {
    return parent.isValid() ? rowAt(parent)->children : mirror_.topLevel();
  }

  QModelIndex indexOf(const Row& row) const {
    return createIndex(mirror_.indexOf(&row), 0, const_cast<Row*>(&row));
  }

  QModelIndex indexFor(const Ref& ref) const {
    if (!ref.id || ref.isPlaceholder) return {};
    const Row* row = mirror_.find(*ref.id);
    return row ? indexOf(*row) : QModelIndex();
  }

  Ref refFor(const QModelIndex& index) const {
    return index.isValid() ? Ref::item(rowAt(index)->id) : Ref::topLevel();
  }

  std::function<bool(const Row&)> expandedPredicate() {
    return [this](const Row& row) {
      return view_ ? view_->isExpanded(indexOf(row)) : expanded_.contains(row.id);
    };
  }

  void refuse(const char* what) {
    logError(std::string("OUTLINE MODEL REFUSED CALL\nREASON: The rows cannot take a ") + what +
             " call; showing the data source in full.");
    desynchronised_ = true;
    if (batchDepth_ == 0) endUpdates();
  }

  DataFunction data_;
  OutlineSource<Item>* source_ = nullptr;
  QPointer<QTreeView> view_;
  Mirror mirror_;
  std::unordered_set<ID> expanded_;
  int batchDepth_ = 0;
  bool desynchronised_ = false;
};

}  // namespace Branchwise
