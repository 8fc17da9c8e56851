#pragma once

#include <QLabel>
#include <QPointer>
#include <functional>

namespace QuorKit {

// A popover that only tells the user something, and takes no grab. A Qt popup holds the pointer
// and the keyboard of the whole desktop while it shows, and a popup that fails to close (a label
// one does not close on a click outside it or on Escape) leaves the user with no input at all;
// this one is a tool-tip window instead, which the rest of the desktop never waits on.
//
// While it shows, a press anywhere outside it (which still goes where it was aimed), Escape
// (taken by the popover alone: the window under it stays), the application losing the focus, or
// its owner being hidden dismisses it. onHidden hears of every hide, however it came.
class MessagePopover final : public QLabel {
 public:
  explicit MessagePopover(QWidget* owner);
  ~MessagePopover() override;

  // Presses inside `widget` do not dismiss the popover: a button that toggles it by itself.
  void setDismissalExempt(QWidget* widget) { exempt_ = widget; }
  // Sized to its text, with its top-left corner where `place` puts it for that size.
  void popUp(const std::function<QPoint(const QSize&)>& place);

  std::function<void()> onHidden;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setWatching(bool watching);
  QPointer<QWidget> exempt_;
  bool watching_ = false;
};

}  // namespace QuorKit
