#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "QuorKitPrivate/PermissionsKit/Permission.h"
#include "QuorKitPrivate/SettingsKit/Pane.h"

class QPushButton;
class QSystemTrayIcon;

namespace QuorAgentApp {

// The General pane: the application's own rows (when given) and a divider, then the menu-bar
// extra and launch-at-login toggles, the software-update row, the preferred screen and input
// source, the analytics checkbox and the "Permissions…" button that
// opens the permissions sheet. Main thread only.
class GeneralSettingsView final : public QWidget {
  Q_OBJECT

 public:
  GeneralSettingsView(QSystemTrayIcon* statusItem,
                      std::vector<QuorKitPrivate::Permission> permissions,
                      std::string analyticsAppID,
                      const std::function<QWidget*()>& leadingGeneralSettingsView,
                      QWidget* parent = nullptr);

  bool isPermissionsSheetShown() const { return sheet_ != nullptr; }
  QPushButton* permissionsButton() const { return permissionsButton_; }
  // The rows top to bottom, dividers included (for checks).
  std::vector<QWidget*> rows() const;

 private:
  void togglePermissionsSheet();
  std::vector<QuorKitPrivate::Permission> permissions_;
  QPushButton* permissionsButton_;
  QWidget* sheet_ = nullptr;
};

// The settings panes, General first (label "General", identifier "general", image "gearshape",
// its width `settingsWindowWidth` and its height the view's own at this moment), followed by the
// application's panes in their order.
std::vector<QuorKitPrivate::Pane> makeSettingsPanes(
    QSystemTrayIcon* statusItem, const std::vector<QuorKitPrivate::Permission>& permissions,
    const std::function<QWidget*()>& leadingGeneralSettingsView, const std::string& analyticsAppID,
    double settingsWindowWidth, const std::vector<QuorKitPrivate::Pane>& applicationPanes);

}  // namespace QuorAgentApp
