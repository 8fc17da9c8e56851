#pragma once

#include <QWidget>

class QStackedWidget;
class QToolBar;
class QVBoxLayout;

namespace QuorKitPrivate {

class SettingsWindowController;

// The window of the settings window controller: a tool bar of tabs over a page stack. Escape is
// the cancel command and closes it.
class SettingsWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(SettingsWindowController* controller);

  QToolBar* tabBar() const { return tabBar_; }
  QStackedWidget* pages() const { return pages_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  SettingsWindowController* controller_;
  QToolBar* tabBar_;
  QStackedWidget* pages_;
};

}  // namespace QuorKitPrivate
