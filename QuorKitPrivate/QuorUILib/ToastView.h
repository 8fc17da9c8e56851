#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;
class QParallelAnimationGroup;
class QTimer;
class QToolButton;

namespace QuorKitPrivate {

class BarProgressIndicator;

// A transient notification: one line of text in a small rounded box at the top-trailing corner
// of another view. It slides and fades in, counts its lifetime down on a thin bar along its
// bottom edge (100 steps of notificationLifetime / 100 seconds, read at each step), then slides
// and fades out, removes itself and calls onDismiss, exactly once, then frees itself. The close
// button (or dismiss()) ends it early.
//
// Use: make it with new, set the text through textField() and the options, then show(in:); hold
// it in a QPointer to look at it later. A toast that is never shown is the maker's to free. The
// hide flags and maxWidth count when the content is built (on show), transitionDuration when it is
// shown.
//
// Neither tavrel nor tavrel-cli calls it; it is built and tested as part of the library.
class ToastView final : public QWidget {
  Q_OBJECT
 public:
  explicit ToastView(QWidget* parent = nullptr);
  ~ToastView() override;

  QLabel* textField() const { return textField_; }
  std::function<void()> onDismiss;
  double transitionDuration = 0.3;
  double notificationLifetime = 3;
  int maxWidth = 200;
  bool hideProgressIndicator = false;
  bool hideCloseButton = false;

  void show(QWidget* in);
  // The close button's action; does nothing for a toast that was never shown.
  void dismiss();

  // For checks.
  BarProgressIndicator* progressIndicator() const { return progressIndicator_; }
  QToolButton* closeButton() const { return closeButton_; }
  QWidget* box() const { return box_; }
  bool isCountingDown() const;
  bool isHiding() const { return hiding_; }

 private:
  void buildContent();
  void place();
  void startCountdown();
  void hide();
  void removeAndNotify();

  QLabel* textField_;
  QWidget* box_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  BarProgressIndicator* progressIndicator_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QParallelAnimationGroup* animation_ = nullptr;
  QTimer* countdown_;
  bool built_ = false;
  bool shown_ = false;
  bool hiding_ = false;
  bool dismissed_ = false;
};

}  // namespace QuorKitPrivate
