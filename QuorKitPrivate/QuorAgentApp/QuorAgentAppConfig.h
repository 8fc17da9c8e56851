#pragma once

#include <QAction>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorKitPrivate/PermissionsKit/Permission.h"
#include "QuorKitPrivate/SettingsKit/Pane.h"

namespace QuorAgentApp {

// What an agent application hands the base once per launch. The base reads it exactly once, as
// the first launch step, and keeps using that one value.
//
// Menu items are handed over as QActions the application created; the base inserts them into the
// status menu unchanged and re-parents them to that menu. The two views are factories, called on
// the main thread when the onboarding window or the General pane is built; the leading view is
// optional (an empty function), the onboarding view is not.
struct QuorAgentAppConfig {
  // Shown and requested by the onboarding window and the General pane's permissions sheet.
  std::vector<QuorKitPrivate::Permission> permissions;
  // The application's own status-menu items, placed first.
  std::vector<QAction*> menuItems;
  // The application's settings panes, placed after the General pane.
  std::vector<QuorKitPrivate::Pane> settingsPanes;
  double settingsWindowWidth = 480;
  double onboardingWindowWidth = 520;
  QUrl helpURL;
  std::optional<QUrl> feedbackURL;
  std::string crashReportEmail;
  // A 36-character identifier in UUID form.
  std::string analyticsAppID;
  // Appended at the very end of the status menu, after Quit.
  std::vector<QAction*> debugMenuItems;
  std::function<QWidget*()> leadingGeneralSettingsView;
  std::function<QWidget*()> onboardingCustomView;
  std::function<void()> performMigrations;
};

}  // namespace QuorAgentApp
