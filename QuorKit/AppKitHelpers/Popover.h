#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

namespace QuorKit {

// Edges of a rect in the view's own coordinates, where y grows downwards: minY is the top edge.
enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

// transient and semitransient close on a click outside (a Qt popup); applicationDefined stays
// until toggled or closed by code.
enum class PopoverBehavior { applicationDefined = 0, transient = 1, semitransient = 2 };

// A window that shows a borrowed content widget beside a rect. The content stays the caller's:
// it is handed back, parentless and hidden, when the popover closes, and the popover then
// deletes itself.
class Popover final : public QFrame {
 public:
  Popover(QWidget* presenter, QWidget* content, PopoverBehavior behavior);
  ~Popover() override;

  QWidget* presenter() const { return presenter_; }
  QWidget* content() const { return content_; }
  PopoverBehavior behavior() const { return behavior_; }

  void showRelativeTo(const QRect& rect, QWidget* view, RectEdge preferredEdge);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void giveBackContent();

  QPointer<QWidget> presenter_;
  QPointer<QWidget> content_;
  PopoverBehavior behavior_;
};

// The widget presenting `content` in a popover, or null when it is not shown.
QWidget* presentingWidget(const QWidget* content);

// Shows `content` in a popover beside `rect` of `view`, or closes the popover that already shows
// it: two calls in a row open and then close it.
void togglePopover(QWidget* presenter, QWidget* content, const QRect& rect, QWidget* view,
                   RectEdge preferredEdge, PopoverBehavior behavior);

}  // namespace QuorKit
