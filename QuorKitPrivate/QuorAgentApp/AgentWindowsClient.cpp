/*
 * Supplies the two windows the launch sequence waits on as a pair of callables: one set opens the
 * real crash report and onboarding windows, the other consists of unimplemented placeholders. Both
 * functions fill the struct by position, so the callables must stay in the order its fields are
 * declared.
 */
#include "QuorKitPrivate/QuorAgentApp/AgentWindowsClient.h"

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKitPrivate/CrashReporterKit/CrashReporterWindow.h"

namespace QuorAgentApp {

AgentWindowsClient AgentWindowsClient::liveValue() {
  return {
      [](std::string email) { QuorKitPrivate::CrashReporterWindow::show(email); },
      [](std::vector<QuorKitPrivate::Permission> permissions, QSystemTrayIcon* statusItem,
         std::string appID, std::function<QWidget*()> customView, int width, int height) {
        return QuorKitPrivate::OnboardingController::show(permissions, statusItem, appID,
                                                          customView, width, height);
      },
  };
}

AgentWindowsClient AgentWindowsClient::testValue() {
  // alreadyOnboarded differs from userQuit, so a launch given this result carries on to the
  // settings panes.
  return {
      platform::unimplemented<void(std::string)>("AgentWindowsClient.showCrashReport"),
      platform::unimplemented<QuorKitPrivate::OnboardingResult(
          std::vector<QuorKitPrivate::Permission>, QSystemTrayIcon*, std::string,
          std::function<QWidget*()>, int, int)>("AgentWindowsClient.showOnboarding",
                                                QuorKitPrivate::OnboardingResult::alreadyOnboarded),
  };
}

}  // namespace QuorAgentApp
