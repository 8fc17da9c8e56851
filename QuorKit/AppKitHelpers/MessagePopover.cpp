/*
 * Shows a message in a tool-tip window and hides it when the user turns elsewhere. Showing
 * installs the popover as an event filter on the whole application and hiding removes it, so the
 * filter sees every object's events only while it is needed.
 */
#include "QuorKit/AppKitHelpers/MessagePopover.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

namespace QuorKit {

namespace {

bool isInside(const QObject* object, const QWidget* container) {
  // With no exempt widget set, nothing counts as inside it.
  if (container == nullptr) return false;
  for (auto* w = qobject_cast<const QWidget*>(object); w != nullptr; w = w->parentWidget()) {
    if (w == container) return true;
  }
  return false;
}

}  // namespace

MessagePopover::MessagePopover(QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  setForegroundRole(QPalette::WindowText);
}

MessagePopover::~MessagePopover() {
  // During the base destructors hideEvent no longer reaches this class, so the filter is removed
  // here.
  setWatching(false);
}

void MessagePopover::popUp(const std::function<QPoint(const QSize&)>& place) {
  adjustSize();
  move(place(size()));
  show();
}

void MessagePopover::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  setWatching(true);
}

void MessagePopover::hideEvent(QHideEvent* event) {
  QLabel::hideEvent(event);
  setWatching(false);
  // Runs last, so a callback that shows the popover again keeps its newly installed filter.
  if (onHidden) onHidden();
}

void MessagePopover::setWatching(bool watching) {
  // Repeated calls change nothing, which keeps installs and removals paired.
  if (watching == watching_ || QCoreApplication::instance() == nullptr) return;
  watching_ = watching;
  if (watching) {
    QCoreApplication::instance()->installEventFilter(this);
  } else {
    QCoreApplication::instance()->removeEventFilter(this);
  }
}

bool MessagePopover::eventFilter(QObject* watched, QEvent* event) {
  if (!isVisible()) return false;
  switch (event->type()) {
    // The window object sees the press too; it is no widget, so it is ignored.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // A click elsewhere dismisses the popover and still does what it was aimed at.
      if (qobject_cast<QWidget*>(watched) && !isInside(watched, this) &&
          !isInside(watched, exempt_)) {
        hide();
      }
      return false;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        hide();
        return true;  // only the popover: the window under it stays
      }
      return false;
    case QEvent::ApplicationDeactivate:
      hide();
      return false;
    case QEvent::Hide:
      // A window of its own is not hidden with its owner's window.
      if (parentWidget() != nullptr && !parentWidget()->isVisible()) hide();
      return false;
    default:
      return false;
  }
}

}  // namespace QuorKit
