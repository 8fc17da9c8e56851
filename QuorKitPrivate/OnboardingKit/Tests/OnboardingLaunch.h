/*
 * Lets a test run OnboardingController::show from start to end without a real modal loop. The test
 * sets the fields, makes dependencies() current and calls show; runModal then hands the window to
 * whileShown, where the test clicks and waits. The closures write back into this object, so it has
 * to outlive the run, and its counters tell afterwards what the controller asked for.
 */
#pragma once
// The first-run window's world for its tests: the onboarded flag, the accessibility trust, the
// modal run (which calls whileShown with the window on screen) and the rest of its clients.

#include <QWidget>
#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/ServiceManagementClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {

struct Launch {
  bool onboarded = false;
  std::atomic<bool> trusted = false;  // read by the grant tests on the background pool
  int stops = 0;
  int terminations = 0;
  int activations = 0;
  // Shared with the installed dependencies, so a test can wait for a sleeper and then advance the
  // very clock it sleeps on.
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::map<std::string, bool> defaults;
  // Must be set whenever the window may be shown: calling an empty std::function throws.
  std::function<void(QWidget*)> whileShown;

  platform::DependencySetup dependencies() {
    return [this](platform::DependencyValues& v) {
      OnboardingClient onboarding;
      onboarding.getIsOnboarded = [this] { return onboarded; };
      onboarding.setIsOnboarded = [this] { onboarded = true; };
      v.set<OnboardingClient>(onboarding);
      auto ax = std::make_shared<Ulmora::AXClientMock>();
      ax->_isProcessTrusted = [this] { return trusted.load(); };
      ax->_isProcessTrustedWithOptions = [this](Ulmora::CFDictionaryRef) { return trusted.load(); };
      v.set<Ulmora::AXClientKey>(ax);
      v.set<platform::ContinuousClockKey>(clock);
      QuorKit::NSApplicationClient application;
      application.activateIgnoringOtherApps = [this](bool) { ++activations; };
      // Only counts. The run ends when whileShown returns, so a test has to check stops to know
      // that the window asked to close.
      application.stopModal = [this] { ++stops; };
      application.terminate = [this](std::optional<std::any>) { ++terminations; };
      application.runModal = [this](QWidget* window) -> QuorKit::NSModalResponse {
        window->show();
        whileShown(window);
        return QuorKit::NSModalResponseStop;
      };
      v.set<QuorKit::NSApplicationClient>(application);
      QuorKit::ServiceManagementClient login;
      login.status = [] { return QuorKit::Status::notRegistered; };
      v.set<QuorKit::ServiceManagementClient>(login);
      QuorKit::UserDefaultsClient userDefaults;
      // Reading a missing key inserts it as false, so a key found in defaults was not necessarily
      // written.
      userDefaults.bool_ = [this](std::string key) { return defaults[key]; };
      userDefaults.setBool = [this](bool value, std::string key) { defaults[key] = value; };
      v.set<QuorKit::UserDefaultsClient>(userDefaults);
    };
  }
};

}  // namespace QuorKitPrivate
