/*
 * Provides eliding labels, table cells and the queue that recycles cells. A label keeps its full
 * text and shortens it at each paint, so a resize needs no bookkeeping. The queue owns a view from
 * enqueue until makeView hands it out or the queue is destroyed.
 */
#include "QuorKit/AppKitHelpers/TableCells.h"

#include "QuorKit/AppKitHelpers/ViewHelpers.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace QuorKit {

TextField::TextField(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

void TextField::setElideMode(Qt::TextElideMode mode) {
  elideMode_ = mode;
  update();
}

QString TextField::displayedText() const {
  return fontMetrics().elidedText(text(), elideMode_, contentsRect().width());
}

// The whole text's width would stop layouts from ever shrinking the label to elide.
QSize TextField::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

// Draws the shortened string directly, because QLabel's own painting would use the whole text().
void TextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), displayedText(), foregroundRole());
}

TableCellView::TableCellView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
}

GroupRowCell::GroupRowCell(const QRect& frame, QWidget* parent) : TableCellView(frame, parent) {
  label_ = new TextField(QString(), this);
  label_->setElideMode(Qt::ElideMiddle);
  label_->setGeometry(rect());
  setTextField(label_);
}

QString GroupRowCell::identifier() const {
  if (!objectName().isEmpty()) return objectName();
  return unqualifiedClassName(*metaObject());
}

// The label is in no layout, so it has to be resized by hand; label_ is null once the label has
// been deleted.
void GroupRowCell::resizeEvent(QResizeEvent* event) {
  TableCellView::resizeEvent(event);
  if (label_) label_->setGeometry(rect());
}

ReusableViewQueue::~ReusableViewQueue() {
  qDeleteAll(views_);
}

void ReusableViewQueue::enqueue(std::unique_ptr<QWidget> view) {
  if (!view) return;
  // Parentless while queued, so that nothing but the queue can delete it.
  view->hide();
  // The object name at this moment becomes the key. release() then passes ownership to the hash,
  // whose raw pointers the destructor deletes.
  view->setParent(nullptr);
  const QString identifier = view->objectName();
  views_.insert(identifier, view.release());
}

std::unique_ptr<QWidget> ReusableViewQueue::makeView(const QString& identifier, QObject*) {
  const auto it = views_.find(identifier);
  if (it == views_.end()) return nullptr;
  std::unique_ptr<QWidget> view(it.value());
  // Erasing by iterator removes this one entry and keeps others queued under the same identifier.
  views_.erase(it);
  return view;
}

}  // namespace QuorKit
