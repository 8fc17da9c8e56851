#include "Features/OutlineFeature/OutlineView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "Features/OutlineFeature/AccessibleCells.h"

namespace Tavrel {

namespace {
// The badges stand in the last 182 points of the row: a click there hits the second column.
constexpr int kLabelsColumnWidth = 182;
}  // namespace

OutlineView::OutlineView(QWidget* parent)
    : QTreeView(parent), accessibleCellsReleased_(newestAccessibleId()) {
  setHeaderHidden(true);
  setUniformRowHeights(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setFrameShape(QFrame::NoFrame);
  setExpandsOnDoubleClick(false);
  setAllColumnsShowFocus(true);
  setRootIsDecorated(true);
  // The search field keeps the keyboard and forwards the navigation keys: a click on a row
  // selects it without taking the focus, so typing goes on in the field.
  setFocusPolicy(Qt::NoFocus);
  // Rows, selection and background are painted by the delegate on the panel's own background.
  viewport()->setAutoFillBackground(false);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, Qt::transparent);
  palette.setColor(QPalette::Base, Qt::transparent);
  setPalette(palette);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(QStringLiteral("QTreeView { background: transparent; border: none; }"));
}

void OutlineView::hideEvent(QHideEvent* event) {
  QTreeView::hideEvent(event);
  accessibleCellsReleased_ = releaseAccessibleCells(*this, accessibleCellsReleased_);
}

int OutlineView::contentHeight() const {
  if (!model() || model()->rowCount(rootIndex()) == 0) return 0;
  // Rows past the viewport: the scroll range Qt set from every row's height at the last layout
  // holds their sum (a layout still pending runs first, as the walk below would run it). The
  // walk reads each row again, some 50,000 in a search over a large menu, at every layout pass.
  const_cast<OutlineView*>(this)->executeDelayedItemsLayout();
  if (const int beyond = verticalScrollBar()->maximum(); beyond > 0) {
    return beyond + viewport()->height();
  }
  int height = 0;
  for (QModelIndex i = model()->index(0, 0, rootIndex()); i.isValid(); i = indexBelow(i)) {
    height += rowHeight(i);
  }
  return height;
}

QSize OutlineView::sizeHint() const {
  QSize size = QTreeView::sizeHint();
  size.setHeight(contentHeight());
  return size;
}

int OutlineView::visibleRowNumber(const QModelIndex& index) const {
  if (!index.isValid() || !model()) return -1;
  int number = 0;
  for (QModelIndex i = model()->index(0, 0, rootIndex()); i.isValid(); i = indexBelow(i)) {
    if (i == index) return number;
    ++number;
  }
  return -1;
}

int OutlineView::visibleRowCount() const {
  if (!model()) return 0;
  int count = 0;
  for (QModelIndex i = model()->index(0, 0, rootIndex()); i.isValid(); i = indexBelow(i)) ++count;
  return count;
}

bool OutlineView::isShown(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model()) return false;
  for (QModelIndex above = index.parent(); above.isValid(); above = above.parent()) {
    if (!isExpanded(above)) return false;
  }
  return true;
}

void OutlineView::updateGeometries() {
  // Qt measures every row here, each with an item option of its own, which reads the style
  // sheet every time: at 50,000 rows most of a keystroke. Nothing the option holds changes
  // during the pass, so one serves every row.
  inLayout_ = true;
  QTreeView::updateGeometries();
  inLayout_ = false;
  layoutOption_.reset();
  onLayoutChanged();
}

void OutlineView::initViewItemOption(QStyleOptionViewItem* option) const {
  if (!inLayout_) {
    QTreeView::initViewItemOption(option);
    return;
  }
  if (!layoutOption_) {
    layoutOption_.emplace();
    QTreeView::initViewItemOption(&*layoutOption_);
  }
  *option = *layoutOption_;
}

void OutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const int row = visibleRowNumber(index);
  int column = -1;
  if (row != -1) {
    column = event->position().x() >= viewport()->width() - kLabelsColumnWidth ? 1 : 0;
  }
  if (onDoubleClick) onDoubleClick(row, column, index);
  event->accept();
}

void OutlineView::keyPressEvent(QKeyEvent* event) {
  const bool plainReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (plainReturn) {
    if (onReturn) onReturn();
    event->accept();
    return;
  }
  // Alt with Up or Down goes to the first or last row, as the search field's "to the beginning"
  // and "to the end" commands ask.
  if (event->modifiers() & Qt::AltModifier) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
      QKeyEvent edge(QEvent::KeyPress, event->key() == Qt::Key_Up ? Qt::Key_Home : Qt::Key_End,
                     Qt::NoModifier);
      QTreeView::keyPressEvent(&edge);
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

void OutlineView::drawBranches(QPainter* painter, const QRect& rect,
                               const QModelIndex& index) const {
  // Only the disclosure indicator: the selection is the delegate's, across the whole row.
  if (!model() || !model()->hasChildren(index)) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int indent = indentation();
  option.rect = QRect(rect.right() - indent + 1, rect.top(), indent, rect.height());
  option.state = QStyle::State_Item | QStyle::State_Children |
                 (isExpanded(index) ? QStyle::State_Open : QStyle::State_None);
  style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, painter, this);
}

}  // namespace Tavrel
