#include "Features/OutlineFeature/Internal/OutlineRowsModel.h"

#include <functional>

namespace Tavrel {
namespace {

// How many rows from the top a look-up reads before it indexes them all: the selection a
// rendering makes is the first selectable row.
constexpr std::size_t kScannedRows = 64;

const std::vector<OutlineItem>& shownBelow(const OutlineItem& row) {
  static const std::vector<OutlineItem> none;
  return row.isExpandable ? row.children : none;
}

void noteParents(const OutlineItem& row,
                 std::unordered_map<const OutlineItem*, const OutlineItem*>& parents) {
  for (const OutlineItem& child : shownBelow(row)) {
    parents.emplace(&child, &row);
    noteParents(child, parents);
  }
}

template <class Visit>
void forEachShownRow(const std::vector<OutlineItem>& rows, const Visit& visit) {
  for (const OutlineItem& row : rows) {
    visit(row);
    forEachShownRow(shownBelow(row), visit);
  }
}

}  // namespace

void OutlineRowsModel::reset(OutlineRows rows) {
  beginResetModel();
  rows_ = std::move(rows);
  parents_.clear();
  for (const OutlineItem& row : rows_) noteParents(row, parents_);
  byID_.clear();
  indexed_ = false;
  endResetModel();
}

const OutlineItem* OutlineRowsModel::rowAt(const QModelIndex& index) {
  return index.isValid() ? static_cast<const OutlineItem*>(index.internalPointer()) : nullptr;
}

const std::vector<OutlineItem>& OutlineRowsModel::shownChildren(const QModelIndex& parent) const {
  const OutlineItem* row = rowAt(parent);
  return row ? shownBelow(*row) : rows_.get();
}

QModelIndex OutlineRowsModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const auto& list = shownChildren(parent);
  if (static_cast<std::size_t>(row) >= list.size()) return {};
  return createIndex(row, 0, const_cast<OutlineItem*>(&list[row]));
}

QModelIndex OutlineRowsModel::indexOfRow(const OutlineItem* row) const {
  if (row == nullptr) return {};
  const auto up = parents_.find(row);
  const auto& siblings = up == parents_.end() ? rows_.get() : shownBelow(*up->second);
  return createIndex(static_cast<int>(row - siblings.data()), 0, const_cast<OutlineItem*>(row));
}

QModelIndex OutlineRowsModel::parent(const QModelIndex& child) const {
  const OutlineItem* row = rowAt(child);
  if (row == nullptr) return {};
  const auto up = parents_.find(row);
  return up == parents_.end() ? QModelIndex() : indexOfRow(up->second);
}

int OutlineRowsModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(shownChildren(parent).size());
}

QVariant OutlineRowsModel::data(const QModelIndex& index, int role) const {
  const OutlineItem* row = rowAt(index);
  if (row == nullptr) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(row->title);
  if (role == Qt::ToolTipRole) return QString::fromStdString(joinedPath(row->pathComponents));
  return {};
}

Qt::ItemFlags OutlineRowsModel::flags(const QModelIndex& index) const {
  const OutlineItem* row = rowAt(index);
  if (row == nullptr || !isSelectable(*row)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex OutlineRowsModel::indexOf(const OutlineItem::ID& id) const {
  const std::size_t hash = std::hash<OutlineItem::ID>{}(id);
  if (!indexed_) {
    std::size_t scanned = 0;
    const OutlineItem* found = nullptr;
    for (const OutlineItem& row : rows_) {
      if (row.id == id) found = &row;
      if (found != nullptr || ++scanned == kScannedRows) break;
    }
    if (found != nullptr) return indexOfRow(found);
    forEachShownRow(rows_.get(), [&](const OutlineItem& row) {
      byID_.emplace(std::hash<OutlineItem::ID>{}(row.id), &row);
    });
    indexed_ = true;
  }
  const auto [first, last] = byID_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (it->second->id == id) return indexOfRow(it->second);
  }
  return {};
}

}  // namespace Tavrel
