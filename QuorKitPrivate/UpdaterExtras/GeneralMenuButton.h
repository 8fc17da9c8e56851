#pragma once

#include <QToolButton>

#include "Platform/Concurrency/Task.h"

class QLabel;

namespace UpdaterExtras {

// The pull-down button that opens the agent's general menu (the status menu, whose hidden first
// item gives the face: an ellipsis in a circle). A red dot sits at its top-trailing corner while
// updates are available. It follows the update state while it is in a window, shown or hidden
// (the panel that holds it is hidden nearly all the time); values posted while it is out of any
// window are not seen. Its accessible actions (ShowMenu, Press) open the menu as a click does,
// and the menu with its items is its accessible child. Main thread only.
class GeneralMenuButton final : public QToolButton {
  Q_OBJECT

 public:
  explicit GeneralMenuButton(QWidget* parent = nullptr);
  ~GeneralMenuButton() override;

  // Sets the menu; the face is the icon of the menu's first item. An item that acts, however it
  // was chosen, closes the whole menu.
  void setGeneralMenu(QMenu* menu);
  QLabel* updateAvailableOverlayDot() const { return dot_; }
  bool isFollowingUpdates() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeDot();
  // Starts or stops following as the button enters or leaves a window.
  void followWhileInAWindow();
  QLabel* dot_;
  platform::TaskHandle<void> updatesObservationTask_;
};

}  // namespace UpdaterExtras
