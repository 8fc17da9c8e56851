#pragma once

#include <QSystemTrayIcon>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorKitPrivate/OnboardingKit/OnboardingController.h"
#include "QuorKitPrivate/PermissionsKit/Permission.h"

namespace QuorAgentApp {

// The two windows the launch sequence waits on, behind one registry key so the sequence can be
// run against fakes. Each has its own way out: the crash report closes with Close, the first-run
// window has Quit.
struct AgentWindowsClient {
  // Offers the newest unseen crash report modally; returns at once when there is none.
  std::function<void(std::string email)> showCrashReport;
  // Shows the first-run window modally to a user who has not completed it.
  std::function<QuorKitPrivate::OnboardingResult(
      std::vector<QuorKitPrivate::Permission> permissions, QSystemTrayIcon* statusItem,
      std::string analyticsAppID, std::function<QWidget*()> customView, int width, int height)>
      showOnboarding;

  static AgentWindowsClient liveValue();
  static AgentWindowsClient testValue();
  static constexpr std::string_view registryKey = "agentWindowsClient";
};

}  // namespace QuorAgentApp
