// A minimal application built on the agent base, for the desktop tests: it reports its launch and
// every reopen on standard output.
#include <QAction>
#include <QSystemTrayIcon>
#include <cstdio>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppDelegate.h"

namespace {

class SampleDelegate final : public QuorAgentApp::QuorAgentAppDelegate {
 public:
  QuorAgentApp::QuorAgentAppConfig config() override {
    QuorAgentApp::QuorAgentAppConfig c;
    c.menuItems = {new QAction("Show Panel")};
    c.helpURL = QUrl("https://example.org/help");
    c.crashReportEmail = "support@example.org";
    c.analyticsAppID = "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68";
    return c;
  }
  void applicationDidFinishLaunching() override {
    QuorAgentAppDelegate::applicationDidFinishLaunching();
    std::printf("launched tray=%d\n", statusItem()->isVisible() ? 1 : 0);
    std::fflush(stdout);
  }
  void applicationShouldHandleReopen() override {
    std::printf("reopened\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The first-run window would wait for a person.
  platform::dependency<QuorKit::UserDefaultsClient>().setBool(true, "didOnboard");
  QuorAgentApp::AgentApplicationOptions options;
  options.busName = "com.quenmoss.TavrelShellSample";
  return QuorAgentApp::runAgentApplication(
      argc, argv, [] { return std::make_unique<SampleDelegate>(); }, options);
}
