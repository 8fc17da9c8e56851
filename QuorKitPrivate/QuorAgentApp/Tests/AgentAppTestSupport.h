/*
 * Supplies a set of fake clients and a delegate that together record what a launch does.
 * FakeClients::install builds the fakes into the dependency values and with() runs a body under
 * them. The fakes and TestDelegate append to one shared log, so the order of steps across
 * different clients can be compared as a single list. What the fakes answer is kept in plain
 * fields that a test sets beforehand. Several fakes capture the FakeClients object itself, so it
 * has to outlive whatever still calls them.
 */
#pragma once

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/ServiceManagementClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "QuorKitPrivate/QuorAgentApp/AgentWindowsClient.h"
#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppDelegate.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/UpdaterExtras/Tests/TestSupport.h"

namespace agentapptest {

using Log = std::shared_ptr<std::vector<std::string>>;
// The fake defaults log a read or write only when the key equals this text. The launch tests spell
// the same key out in their expected steps, so the two have to stay equal.
inline const std::string kMigrationKey = "analyticsExistingCustomerMigrationDidRun";

// Every client the launch sequence calls, faked, each call written to one log in order.
struct FakeClients {
  // Shared, because the closures and the delegate hold copies of the pointer: the list lives as
  // long as the last of them.
  Log log = std::make_shared<std::vector<std::string>>();
  updatertest::MemoryDefaults defaults;
  // The faked setIsOnboarded only writes to the log and leaves this field alone, so it keeps the
  // value the test gave it.
  bool onboarded = false;
  bool analyticsEnabled = true;
  // The default lets a launch run through to its settings panes; a test sets userQuit to see it
  // stop at onboarding.
  QuorKitPrivate::OnboardingResult onboardingResult =
      QuorKitPrivate::OnboardingResult::alreadyOnboarded;
  std::vector<QUrl> opened;

  void install(platform::DependencyValues& v) {
    // Closures that only write to the log take this copy. Those that answer from a field capture
    // `this` instead and read the field at the time of the call, so a test may change it after
    // installing.
    auto l = log;
    auto user = defaults.client();
    // The original function is kept before being replaced, so the wrapper can still read the
    // in-memory store.
    auto realBool = user.bool_;
    // Only the base's own key is written to the log: the rows and items of other modules read
    // their settings too, at times of their choosing.
    user.bool_ = [l, realBool](std::string key) {
      if (key == kMigrationKey) l->push_back("defaults.bool " + key);
      return realBool(key);
    };
    auto realSetBool = user.setBool;
    user.setBool = [l, realSetBool](bool value, std::string key) {
      if (key == kMigrationKey)
        l->push_back("defaults.setBool " + key + "=" + (value ? "true" : "false"));
      // The value really is stored, logged or not, so a later read through the same defaults finds
      // it.
      realSetBool(value, key);
    };
    v.set<QuorKit::UserDefaultsClient>(user);

    QuorKitPrivate::OnboardingClient onboarding;
    onboarding.getIsOnboarded = [this] {
      log->push_back("onboarding.getIsOnboarded");
      return onboarded;
    };
    onboarding.setIsOnboarded = [this] { log->push_back("onboarding.setIsOnboarded"); };
    v.set<QuorKitPrivate::OnboardingClient>(onboarding);

    QuorAnalytics::AnalyticsServiceClient analytics;
    analytics.start = [l](std::string id) { l->push_back("analytics.start " + id); };
    analytics.getIsEnabled = [this] {
      log->push_back("analytics.getIsEnabled");
      return analyticsEnabled;
    };
    analytics.setIsEnabled = [this](bool on) {
      log->push_back(std::string("analytics.setIsEnabled ") + (on ? "true" : "false"));
      // Kept as well as logged, so a test can check the state a launch ends with and not just the
      // calls it made.
      analyticsEnabled = on;
    };
    // Signals are swallowed without a log entry, so that analytics events do not show up among the
    // compared steps.
    analytics.signal = [](QuorAnalytics::AnalyticsEvent) {};
    v.set<QuorAnalytics::AnalyticsServiceClient>(analytics);

    // Starts from the client's test value and replaces just the two calls whose order the tests
    // check.
    auto application = QuorKit::NSApplicationClient::testValue();
    application.setActivationPolicy = [l](QuorKit::NSApplicationActivationPolicy policy) {
      l->push_back(std::string("activationPolicy ") + QuorKit::toString(policy));
      return true;
    };
    application.activateIgnoringOtherApps = [l](bool ignoring) {
      l->push_back(std::string("activate ") + (ignoring ? "ignoringOtherApps" : ""));
    };
    v.set<QuorKit::NSApplicationClient>(application);

    QuorKit::NSWorkspaceClient workspace;
    workspace.open = [this](QUrl url) {
      log->push_back("open " + url.toString().toStdString());
      opened.push_back(url);
      return true;
    };
    v.set<QuorKit::NSWorkspaceClient>(workspace);

    QuorAgentApp::AgentWindowsClient windows;
    windows.showCrashReport = [l](std::string email) { l->push_back("crashReport " + email); };
    windows.showOnboarding = [this](std::vector<QuorKitPrivate::Permission> permissions,
                                    QSystemTrayIcon* statusItem, std::string appID,
                                    std::function<QWidget*()>, int width, int height) {
      // Gives for example "onboarding.show 1 <id> 520x700 (menu assigned)" for one permission. The
      // suffix appears only when the status item already has its context menu at that moment,
      // which makes the order of the two visible.
      log->push_back("onboarding.show " + std::to_string(permissions.size()) + " " + appID + " " +
                     std::to_string(width) + "x" + std::to_string(height) +
                     (statusItem && statusItem->contextMenu() ? " (menu assigned)" : ""));
      return onboardingResult;
    };
    v.set<QuorAgentApp::AgentWindowsClient>(windows);

    QuorKit::BundleClient bundles;
    // The name given here is what the menu tests expect in titles such as "About Tavrel".
    bundles.main = [] {
      return QuorKit::Bundle{"/opt/tavrel", "com.quenmoss.Tavrel",
                             QuorKit::InfoDictionary{{"CFBundleName", "Tavrel"},
                                                     {"CFBundleShortVersionString", "1.0"},
                                                     {"CFBundleVersion", "1.0"}}};
    };
    v.set<QuorKit::BundleClient>(bundles);

    QuorKit::ServiceManagementClient loginItem;
    loginItem.status = [] { return std::nullopt; };
    v.set<QuorKit::ServiceManagementClient>(loginItem);

    QuorKitPrivate::InputSourceServiceClient inputSources;
    // The stream is already finished, so code that iterates over it ends at once instead of
    // waiting for an input source.
    inputSources.start = [] {
      return platform::AsyncStream<std::vector<QuorKitPrivate::InputSource>>::finished();
    };
    inputSources.getPreferredInputSource = [] { return std::nullopt; };
    inputSources.setPreferredInputSource = [](std::optional<QuorKitPrivate::InputSource>) {};
    inputSources.activatePreferredSource = [] {};
    inputSources.restorePreviousSource = [] {};
    v.set<QuorKitPrivate::InputSourceServiceClient>(inputSources);
  }

  // Runs `body` with the fakes in force.
  template <class F>
  auto with(F&& body) {
    // The fakes are built again at each call, but over the same log, defaults and fields, so state
    // carries over from one call to the next. The body's result is passed back.
    return platform::withDependencies([this](platform::DependencyValues& v) { install(v); },
                                      std::forward<F>(body));
  }
};

// An application built on the base, with the configuration the test gives it.
class TestDelegate final : public QuorAgentApp::QuorAgentAppDelegate {
 public:
  explicit TestDelegate(QuorAgentApp::QuorAgentAppConfig config, Log log)
      : config_(std::move(config)), log_(std::move(log)) {}
  // Logged so a test can see when the configuration is asked for, and how often, relative to the
  // client calls.
  QuorAgentApp::QuorAgentAppConfig config() override {
    log_->push_back("config");
    return config_;
  }

 private:
  QuorAgentApp::QuorAgentAppConfig config_;
  Log log_;
};

}  // namespace agentapptest
