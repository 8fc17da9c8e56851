/*
 * Serves Qt an item tree straight from the stored rows, which come in two sorts. Head rows and the
 * children shown below them exist in memory, and their indexes carry the row's address; ranked
 * rows follow them at the top level, and their indexes carry a null pointer and a position. reset
 * swaps the rows and notes the parents, which parent and indexOfRow then read; indexOf fills its
 * hash table on demand. Addresses must hold until the next reset, so no row may move in between.
 */
#include "Features/OutlineFeature/Internal/OutlineRowsModel.h"

#include <functional>

namespace Tavrel {
namespace {

// How many rows from the top a look-up reads before it indexes them all: the selection a
// rendering makes is the first selectable row.
constexpr std::size_t kScannedRows = 64;

const std::vector<OutlineItem>& shownBelow(const OutlineItem& row) {
  // Returned by reference, so the empty case needs a vector that outlives the call.
  static const std::vector<OutlineItem> none;
  return row.isExpandable ? row.children : none;
}

// Top-level rows get no entry; parent and indexOfRow know them by that.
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
  // Noted after the move, since the keys must be the addresses of the rows as stored here.
  for (const OutlineItem& row : rows_.head()) noteParents(row, parents_);
  byID_.clear();
  indexed_ = false;
  endResetModel();
}

// The cast is unchecked: an index from a proxy or another model must not come here.
const OutlineRowsModel* OutlineRowsModel::of(const QModelIndex& index) {
  return static_cast<const OutlineRowsModel*>(index.model());
}

const OutlineItem* OutlineRowsModel::rowAt(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  if (index.internalPointer() != nullptr)
    return static_cast<const OutlineItem*>(index.internalPointer());
  const OutlineRows& rows = of(index)->rows_;
  return static_cast<std::size_t>(index.row()) < rows.size() ? &rows[index.row()] : nullptr;
}

const OutlineItem* OutlineRowsModel::heightRowAt(const QModelIndex& index) {
  if (!index.isValid() || index.internalPointer() != nullptr) return rowAt(index);
  const OutlineRows& rows = of(index)->rows_;
  // With 3 head rows, a ranked index, say row 120, gets row 3, the first ranked one.
  return static_cast<std::size_t>(index.row()) < rows.size() ? &rows[rows.head().size()] : nullptr;
}

const std::vector<OutlineItem>& OutlineRowsModel::shownChildren(const OutlineItem& parent) const {
  return shownBelow(parent);
}

QModelIndex OutlineRowsModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const auto position = static_cast<std::size_t>(row);
  if (!parent.isValid()) {
    if (position >= rows_.size()) return {};
    // A ranked row is made when it is read, not when Qt lays the rows out.
    if (position >= rows_.head().size()) return createIndex(row, 0, nullptr);
    // Qt keeps the address as a plain void pointer; it is read back as const.
    return createIndex(row, 0, const_cast<OutlineItem*>(&rows_.head()[position]));
  }
  const OutlineItem* above = static_cast<const OutlineItem*>(parent.internalPointer());
  if (above == nullptr || parent.column() != 0) return {};
  const auto& list = shownChildren(*above);
  if (position >= list.size()) return {};
  return createIndex(row, 0, const_cast<OutlineItem*>(&list[position]));
}

QModelIndex OutlineRowsModel::indexOfRow(const OutlineItem* row) const {
  if (row == nullptr) return {};
  const auto up = parents_.find(row);
  const auto& siblings = up == parents_.end() ? rows_.head().get() : shownBelow(*up->second);
  // A row's position is its distance from the start of its siblings, so `row` must lie in the head
  // or below it, not among the ranked rows.
  return createIndex(static_cast<int>(row - siblings.data()), 0, const_cast<OutlineItem*>(row));
}

QModelIndex OutlineRowsModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalPointer() == nullptr) return {};
  const auto up = parents_.find(static_cast<const OutlineItem*>(child.internalPointer()));
  return up == parents_.end() ? QModelIndex() : indexOfRow(up->second);
}

int OutlineRowsModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(rows_.size());
  const OutlineItem* above = static_cast<const OutlineItem*>(parent.internalPointer());
  if (above == nullptr || parent.column() != 0) return 0;
  return static_cast<int>(shownChildren(*above).size());
}

QVariant OutlineRowsModel::data(const QModelIndex& index, int role) const {
  // Refusing other roles first keeps Qt's queries for fonts, colours and the like from making
  // ranked rows.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const OutlineItem* row = rowAt(index);
  if (row == nullptr) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(row->title);
  return QString::fromStdString(joinedPath(row->pathComponents));
}

Qt::ItemFlags OutlineRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const OutlineItem* row = static_cast<const OutlineItem*>(index.internalPointer());
  // A ranked row's identifier is looked up by position, not through rowAt, which would make the
  // row.
  const OutlineItem::ID& id = row ? row->id : rows_.id(static_cast<std::size_t>(index.row()));
  if (!isSelectable(id)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex OutlineRowsModel::indexOf(const OutlineItem::ID& id) const {
  const std::size_t hash = std::hash<OutlineItem::ID>{}(id);
  const std::size_t head = rows_.head().size();
  auto indexOfFound = [&](const Found& found) {
    return found.row != nullptr ? indexOfRow(found.row) : index(int(found.position), 0);
  };
  if (!indexed_) {
    // While no table exists, the first 64 top-level rows are compared directly: an identifier at
    // position 3 costs four comparisons, one at 200 or on a child row has the whole table built.
    for (std::size_t i = 0; i < rows_.size() && i < kScannedRows; ++i) {
      if (rows_.id(i) == id) return index(int(i), 0);
    }
    forEachShownRow(rows_.head().get(), [&](const OutlineItem& row) {
      byID_.emplace(std::hash<OutlineItem::ID>{}(row.id), Found{&row});
    });
    for (std::size_t i = head; i < rows_.size(); ++i) {
      byID_.emplace(std::hash<OutlineItem::ID>{}(rows_.id(i)), Found{nullptr, i});
    }
    indexed_ = true;
  }
  // Different identifiers may share a hash, so each candidate's own identifier decides.
  const auto [first, last] = byID_.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const Found& found = it->second;
    if ((found.row ? found.row->id : rows_.id(found.position)) == id) return indexOfFound(found);
  }
  return {};
}

}  // namespace Tavrel
