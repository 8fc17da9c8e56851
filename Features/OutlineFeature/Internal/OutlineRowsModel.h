#pragma once

#include <QAbstractItemModel>

#include <cstddef>
#include <unordered_map>

#include "Features/Global/OutlineUpdate.h"

namespace Tavrel {

// The outline's Qt model: the rows of the current update as they stand, shared with the state.
// An index points at its row, or for a ranked row (made when it is first read) carries none;
// nothing is made per row when the rows change, so a search over a menu of 50,000 items costs
// Qt's own layout and the rows on screen. The rows below an expandable row are its children; a
// row that is not expandable shows none (the list counts them), nor does a ranked row (a list
// row).
class OutlineRowsModel final : public QAbstractItemModel {
 public:
  using QAbstractItemModel::QAbstractItemModel;

  // Shows `rows` in place of the current ones (a model reset).
  void reset(OutlineRows rows);

  // The row of an index of this model, made if it is a ranked row not yet made.
  static const OutlineItem* rowAt(const QModelIndex& index);
  // The row whose height the row of `index` has, without making a ranked row: ranked rows are
  // styled alike and none wraps, so the first one stands for all.
  static const OutlineItem* heightRowAt(const QModelIndex& index);
  // The sub-items a row stands for: its children and those the list only counts.
  static std::size_t childCount(const OutlineItem& row) {
    return row.children.size() + row.hiddenChildCount;
  }
  // The index of the row with `id`, or an invalid one.
  QModelIndex indexOf(const OutlineItem::ID& id) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  bool hasChildren(const QModelIndex& parent = {}) const override { return rowCount(parent) > 0; }
  QVariant data(const QModelIndex& index, int role) const override;
  // Only the rows the selection can rest on are enabled and selectable.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // The rows below `parent`, which is not a ranked row.
  const std::vector<OutlineItem>& shownChildren(const OutlineItem& parent) const;
  QModelIndex indexOfRow(const OutlineItem* row) const;
  static const OutlineRowsModel* of(const QModelIndex& index);

  OutlineRows rows_;
  // The parent of every row shown below another, made at the reset (none in the list).
  std::unordered_map<const OutlineItem*, const OutlineItem*> parents_;
  // Rows by the hash of their identifier, made at the first look-up past the first rows: a row
  // below another by its address, a top-level row by its position.
  struct Found {
    const OutlineItem* row = nullptr;
    std::size_t position = 0;
  };
  mutable std::unordered_multimap<std::size_t, Found> byID_;
  mutable bool indexed_ = false;
};

}  // namespace Tavrel
