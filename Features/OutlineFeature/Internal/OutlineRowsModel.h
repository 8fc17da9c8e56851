#pragma once

#include <QAbstractItemModel>

#include <cstddef>
#include <unordered_map>

#include "Features/Global/OutlineUpdate.h"

namespace Tavrel {

// The outline's Qt model: the rows of the current update as they stand, shared with the state.
// An index points at its row; nothing is made per row when the rows change, so a search over a
// menu of 50,000 items costs Qt's own layout and the rows on screen. The rows below an expandable
// row are its children; a row that is not expandable shows none (the list counts them).
class OutlineRowsModel final : public QAbstractItemModel {
 public:
  using QAbstractItemModel::QAbstractItemModel;

  // Shows `rows` in place of the current ones (a model reset).
  void reset(OutlineRows rows);

  static const OutlineItem* rowAt(const QModelIndex& index);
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
  const std::vector<OutlineItem>& shownChildren(const QModelIndex& parent) const;
  QModelIndex indexOfRow(const OutlineItem* row) const;

  OutlineRows rows_;
  // The parent of every row shown below another, made at the reset (none in the list).
  std::unordered_map<const OutlineItem*, const OutlineItem*> parents_;
  // Rows by the hash of their identifier, made at the first look-up past the first rows.
  mutable std::unordered_multimap<std::size_t, const OutlineItem*> byID_;
  mutable bool indexed_ = false;
};

}  // namespace Tavrel
