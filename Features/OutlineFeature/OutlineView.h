#pragma once

#include <QAccessible>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <functional>
#include <optional>

namespace Tavrel {

// The result outline. It reports every layout pass to its owner and claims no height while it
// has no rows; the owner turns the content height into the panel's height.
class OutlineView final : public QTreeView {
  Q_OBJECT
 public:
  explicit OutlineView(QWidget* parent = nullptr);

  std::function<void()> onLayoutChanged = [] {};
  // Called with the row and column under a double click (-1 for none) and the index hit.
  std::function<void(int row, int column, const QModelIndex& index)> onDoubleClick;
  std::function<void()> onReturn;

  // The height of all visible rows; 0 without rows.
  int contentHeight() const;
  QSize sizeHint() const override;
  // The row number of `index` among the visible rows, -1 when it is not visible.
  int visibleRowNumber(const QModelIndex& index) const;
  int visibleRowCount() const;
  // Whether the row of `index` is among the visible rows (every row above it expanded).
  bool isShown(const QModelIndex& index) const;

 protected:
  // Lets go of the accessible interfaces of the rows' cells (AccessibleCells.h).
  void hideEvent(QHideEvent* event) override;
  void updateGeometries() override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

 private:
  QAccessible::Id accessibleCellsReleased_;  // ids up to this one hold no cell of ours
  // The one item option of a layout pass, which measures every row (see updateGeometries).
  mutable std::optional<QStyleOptionViewItem> layoutOption_;
  bool inLayout_ = false;
};

}  // namespace Tavrel
