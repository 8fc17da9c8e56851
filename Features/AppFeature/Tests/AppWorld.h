#pragma once

// A small world for the root feature: one recorded double for every client it reaches, a
// two-menu target application, and printers that keep failure messages readable.

#include <gtest/gtest.h>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Features/AppFeature/AppFeature.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/SoundClient.h"
#include "QuorKit/Dependencies/TextSizeClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKit/Features/AppWatcher/AppWatcher.h"
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"

namespace Tavrel {

void PrintTo(const AppFeature::State& state, std::ostream* os);
void PrintTo(const AppFeature::Action& action, std::ostream* os);

namespace testing {

using MenuBarService::MenuBarError;
using MenuBarService::MenuItem;
using State = AppFeature::State;
using Action = AppFeature::Action;
using Store = platform::TestStore<State, Action>;
using namespace std::chrono_literals;

// A menu item of the fixture application; URLs as the engine makes them.
MenuItem menuItem(IndexPath path, std::string title, MenuItem::Role role,
                  std::vector<MenuItem> children = {}, bool valid = true);

// File (New, Open…, Export › PDF, HTML) and Edit (Copy, Paste, and "Secret", excluded by a rule).
MenuBarService::MenuBar editorMenus();
std::string urlOf(const std::vector<std::string>& path);

RunningApplication editorApp(std::int32_t pid = 100);
RunningApplication otherApp(std::int32_t pid = 200);

// Everything the clients were asked, and what they answer.
struct World {
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));

  std::map<std::int32_t, AppSession::MenuBarResult> menus;
  std::chrono::seconds fetchDelay{0};
  std::vector<MenuBarService::MenuBarServiceFetchRequest> fetches;
  int cancelledFetches = 0;  // reads cancelled while they waited out fetchDelay
  std::vector<std::pair<pid_t, IndexPath>> clicks;
  std::vector<std::pair<pid_t, IndexPath>> reveals;
  std::vector<std::pair<pid_t, std::string>> helpSearches;
  std::exception_ptr helpSearchFailure;  // what the Help-menu search throws
  std::optional<MenuBarError> pressFailure;
  std::chrono::seconds pressDelay{0};  // how long the engine takes over a press
  bool pressCancelled = false;         // the engine's press is cancelled under it
  // Each hold of the person's keys for a press: "held", then how it ended ("pressed", ...).
  std::vector<std::string> pressHolds;
  // What a hold's end answers: the keys it withheld.
  std::size_t keysWithheld = 0;
  // What the hold answers once the keys have gone after its end: the keys withheld since.
  std::size_t keysWithheldLater = 0;
  // How many times a press asked for it.
  int keysGoneAsked = 0;
  // Whether a hold answers at once that the keyboard is back with the target; otherwise it keeps
  // the answer here for the test to give.
  bool keyboardBackAtOnce = true;
  std::function<void(bool)> keyboardBack;
  std::vector<pid_t> invalidated;
  int fuzzyCacheClears = 0;
  int accessRequests = 0;

  std::vector<UserScriptService::URL> executed;
  std::map<std::string, double> frecency;
  std::vector<std::string> visits;
  int beeps = 0;
  std::vector<std::string> hotKeyCalls;
  std::optional<QuorKit::HotKeyStatus> hotKeyStatus;  // none: no shortcut stored
  int preferredSourceActivations = 0;
  int previousSourceRestorations = 0;
  int activationSignals = 0;
  std::vector<QuorKit::UNNotificationRequest> notifications;
  bool notificationServiceMissing = false;  // add shows the message in Tavrel's own window
  bool notificationsShownNowhere = false;   // add fails
  // The order in which the target got the focus back and the engine was asked to press.
  std::vector<std::string> targetEvents;
  bool reduceMotion = false;
  // What the application watcher reports once the launch effects listen, and the application
  // that the workspace names as the menu-bar owner meanwhile.
  std::optional<platform::AsyncStream<QuorKit::AppWatcherEvent>::Continuation> appWatcher;
  QuorKit::NSRunningApplicationPtr menuBarOwner;
  // The application whose window has the keyboard; none: the target's.
  QuorKit::NSRunningApplicationPtr frontmost;

  platform::DependencySetup dependencies();
};

// Copies what tree building and rendering computed into the expectation, so that a test states
// every other change exactly and looks at the rows through the helpers below.
void takeComputedRows(State& expected, const State& actual);

std::vector<std::string> titles(const std::vector<OutlineItem>& rows);
std::vector<std::string> shownTitles(const State& state);

// Sends the action the search field reports when the user types `text`.
Action typed(std::string text);
Action pressedReturn();
Action keyPressed(QuorKit::NSEventValue event);

}  // namespace testing
}  // namespace Tavrel
