#include "Features/OutlineFeature/AccessibleCells.h"

#include <algorithm>
#include <climits>

namespace Tavrel {

namespace {

// Qt hands out ids from INT_MAX + 1 up, one after the other; past UINT_MAX - 1 it starts there
// again, which takes two billion registrations.
constexpr QAccessible::Id kFirstId = QAccessible::Id(INT_MAX) + 1;

// Registered for its id alone.
class Probe final : public QAccessibleInterface {
 public:
  bool isValid() const override { return false; }
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text) const override { return {}; }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return {}; }
  QAccessible::Role role() const override { return QAccessible::NoRole; }
  QAccessible::State state() const override { return {}; }
};

// A cell or header of `view`: an interface of no object of its own whose parent is the view's.
bool isCellOf(QAccessibleInterface* iface, const QAbstractItemView& view) {
  if (iface->object() != nullptr) return false;
  const QAccessible::Role role = iface->role();
  if (iface->tableCellInterface() == nullptr && role != QAccessible::ColumnHeader &&
      role != QAccessible::RowHeader)
    return false;
  const QAccessibleInterface* parent = iface->parent();
  return parent != nullptr && parent->object() == &view;
}

// The cells of `view` with ids above `after` and below `newest`.
std::vector<QAccessible::Id> cellsBetween(const QAbstractItemView& view, QAccessible::Id after,
                                          QAccessible::Id newest) {
  std::vector<QAccessible::Id> cells;
  const auto scan = [&](QAccessible::Id from, QAccessible::Id to) {
    for (QAccessible::Id id = from; id < to; ++id) {
      QAccessibleInterface* iface = QAccessible::accessibleInterface(id);
      if (iface != nullptr && isCellOf(iface, view)) cells.push_back(id);
    }
  };
  if (newest > after) {
    scan(std::max(after + 1, kFirstId), newest);
  } else {  // the ids started again from the first
    scan(after + 1, UINT_MAX);
    scan(kFirstId, newest);
  }
  return cells;
}

}  // namespace

QAccessible::Id newestAccessibleId() {
  const QAccessible::Id id = QAccessible::registerAccessibleInterface(new Probe);
  QAccessible::deleteAccessibleInterface(id);
  return id;
}

std::vector<QAccessible::Id> accessibleCellsOf(const QAbstractItemView& view,
                                               QAccessible::Id after) {
  return cellsBetween(view, after, newestAccessibleId());
}

QAccessible::Id releaseAccessibleCells(QAbstractItemView& view, QAccessible::Id after) {
  const QAccessible::Id newest = newestAccessibleId();
  if (cellsBetween(view, after, newest).empty()) return newest;
  // The view's interface forgets the cells it knows, which it would look up again otherwise.
  if (QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&view)) {
    if (QAccessibleTableInterface* cells = table->tableInterface()) {
      QAccessibleTableModelChangeEvent reset(&view, QAccessibleTableModelChangeEvent::ModelReset);
      cells->modelChange(&reset);
    }
  }
  for (QAccessible::Id id : cellsBetween(view, after, newest))
    QAccessible::deleteAccessibleInterface(id);
  return newest;
}

}  // namespace Tavrel
