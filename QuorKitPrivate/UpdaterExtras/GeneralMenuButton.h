#pragma once

#include <QToolButton>

#include "Platform/Concurrency/Task.h"

class QLabel;

namespace UpdaterExtras {

// The pull-down button that opens the agent's general menu (the status menu, whose hidden first
// item gives the face: an ellipsis in a circle). A red dot sits at its top-trailing corner while
// updates are available. It follows the update state only while it is shown in a window; values
// posted meanwhile are not seen. Main thread only.
class GeneralMenuButton final : public QToolButton {
  Q_OBJECT

 public:
  explicit GeneralMenuButton(QWidget* parent = nullptr);
  ~GeneralMenuButton() override;

  // Sets the menu; the face is the icon of the menu's first item.
  void setGeneralMenu(QMenu* menu);
  QLabel* updateAvailableOverlayDot() const { return dot_; }
  bool isFollowingUpdates() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeDot();
  QLabel* dot_;
  platform::TaskHandle<void> updatesObservationTask_;
};

}  // namespace UpdaterExtras
