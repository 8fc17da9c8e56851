/*
 * Opens and closes popover windows around a borrowed content widget. The content's parent is the
 * only record of being shown: the constructor's layout makes the popover its parent, and
 * presentingWidget and togglePopover read that back. Closing runs through hideEvent, which returns
 * the content before the popover is destroyed.
 */
#include "QuorKit/AppKitHelpers/Popover.h"

#include <QVBoxLayout>

namespace QuorKit {

namespace {

Qt::WindowFlags flagsFor(PopoverBehavior behavior) {
  if (behavior == PopoverBehavior::applicationDefined)
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
  // Frameless so that the window sits where it is placed, on platforms that would frame it.
  return Qt::Popup | Qt::FramelessWindowHint;
}

// Top-left corner of a window of `size` placed outside `edge` of `anchor`, centred along it.
QPoint placement(const QRect& anchor, const QSize& size, RectEdge edge) {
  // For an anchor at (100, 50) sized 40 x 20 the centre is (119, 59), so a 200 x 100 window on
  // maxY lands at (19, 70).
  const QPoint c = anchor.center();
  switch (edge) {
    case RectEdge::minX:
      return {anchor.left() - size.width(), c.y() - size.height() / 2};
    case RectEdge::maxX:
      return {anchor.left() + anchor.width(), c.y() - size.height() / 2};
    case RectEdge::minY:
      return {c.x() - size.width() / 2, anchor.top() - size.height()};
    case RectEdge::maxY:
      return {c.x() - size.width() / 2, anchor.top() + anchor.height()};
  }
  return anchor.topLeft();
}

}  // namespace

Popover::Popover(QWidget* presenter, QWidget* content, PopoverBehavior behavior)
    : QFrame(presenter, flagsFor(behavior)),
      presenter_(presenter),
      content_(content),
      behavior_(behavior) {
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // An earlier popover left the content explicitly hidden, so showing the popover alone would not
  // reveal it.
  if (content_) {
    layout->addWidget(content_);
    content_->show();
  }
}

// The presenter going away takes the popover with it, but never the caller's content.
Popover::~Popover() {
  giveBackContent();
}

void Popover::showRelativeTo(const QRect& rect, QWidget* view, RectEdge preferredEdge) {
  // The placement depends on size(), so the layout must settle first. Without a view, rect is
  // taken as global coordinates.
  adjustSize();
  const QRect anchor = view ? QRect(view->mapToGlobal(rect.topLeft()), rect.size()) : rect;
  move(placement(anchor, size(), preferredEdge));
  show();
}

void Popover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  giveBackContent();
  deleteLater();
}

void Popover::giveBackContent() {
  // Content that was destroyed or moved to another parent is left alone. Clearing content_ makes
  // the destructor's later call a no-op.
  if (!content_ || content_->parentWidget() != this) return;
  content_->hide();
  content_->setParent(nullptr);
  content_ = nullptr;
}

QWidget* presentingWidget(const QWidget* content) {
  const auto* popover = content ? dynamic_cast<const Popover*>(content->parentWidget()) : nullptr;
  return popover ? popover->presenter() : nullptr;
}

void togglePopover(QWidget* presenter, QWidget* content, const QRect& rect, QWidget* view,
                   RectEdge preferredEdge, PopoverBehavior behavior) {
  if (!content) return;
  if (presentingWidget(content)) {
    // A non-null presenter proves that the parent is a Popover, so the static_cast holds.
    static_cast<Popover*>(content->parentWidget())->close();
    return;
  }
  (new Popover(presenter, content, behavior))->showRelativeTo(rect, view, preferredEdge);
}

}  // namespace QuorKit
