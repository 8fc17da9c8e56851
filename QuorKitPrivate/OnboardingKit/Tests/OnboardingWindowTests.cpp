/*
 * Tests the launch-at-login toggle and the whole first-run window with real Qt widgets. The login
 * tests use either LoginSystem, whose answers are scripted, or the real autostart client writing
 * into a temporary config directory. The window tests call OnboardingController::show with the
 * clients of a Launch and do their clicking inside whileShown. Work meant for the main thread
 * waits in a manual executor, so a test has to run it after a click before it looks at the
 * outcome.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/OnboardingKit/Internal/OnboardingView.h"
#include "QuorKitPrivate/OnboardingKit/LoginItemView.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingController.h"
#include "QuorKitPrivate/OnboardingKit/Tests/OnboardingLaunch.h"
#include "TestSupport/AccessibleChange.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClientMock.h"

namespace QuorKitPrivate {
namespace {

using Status = QuorKit::Status;

QApplication& app() {
  return apptest::application();
}

// ---- Launch at login ----

struct LoginSystem {
  // What the next status read reports; call() replaces it when afterCall is set, and otherwise
  // leaves it alone.
  Status status = Status::notRegistered;
  std::function<Status(bool)> afterCall;  // the status after register (true) or unregister
  bool throws = false;
  int statusReads = 0;
  std::vector<std::string> opened;
  // In order: register, unregister, read the status, open a URL. The closures capture this, so the
  // LoginSystem must outlive the model or view built on them.
  LoginItemDependencies dependencies() {
    return {[this] { call(true); }, [this] { call(false); },
            [this]() -> std::optional<Status> {
              ++statusReads;
              return status;
            },
            [this](std::string url) {
              opened.push_back(url);
              return true;
            }};
  }
  // The status changes before the throw, so a refused call can still leave a new status behind. A
  // model that skipped its read after an exception would show the old one.
  void call(bool on) {
    if (afterCall) status = afterCall(on);
    if (throws) throw std::runtime_error("refused");
  }
};

// "subsystem/category: message" for each line logged.
std::vector<std::string>* gLogLines = nullptr;
// The sink is a plain function pointer and can capture nothing, so it finds the test's vector
// through gLogLines. Lines that arrive while the pointer is null are dropped. An empty category
// leaves "subsystem/: message".
void recordLog(void*, platform::LogLevel, std::string_view subsystem, std::string_view category,
               std::string_view message) {
  if (gLogLines) {
    gLogLines->push_back(std::string(subsystem) + "/" + std::string(category) + ": " +
                         std::string(message));
  }
}

// Each row gives the status before, the flip, and the status the system reports afterwards; shown
// holds isRegistered, then error. In "on, refused" the call sets notFound and throws: the toggle
// goes back to off, no error is shown and one line is logged. In "on, needs approval" nothing
// throws, yet the toggle stays off with the error up.
TEST(LoginItem, TheToggleShowsWhatTheSystemReportsAfterEveryFlip) {
  struct Case {
    const char* what;
    Status before;
    bool flipTo;
    bool throws;
    Status after;
    LoginItemViewModel::State shown;
    std::size_t logLines;
  } cases[] = {
      {"on, enabled", Status::notRegistered, true, false, Status::enabled, {true, false}, 0},
      {"on, needs approval",
       Status::notRegistered,
       true,
       false,
       Status::requiresApproval,
       {false, true},
       0},
      {"on, refused", Status::notRegistered, true, true, Status::notFound, {false, false}, 1},
      {"off", Status::enabled, false, false, Status::notRegistered, {false, false}, 0},
  };
  std::vector<std::string> lines;
  gLogLines = &lines;
  platform::setLogSinkForTesting(&recordLog, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    LoginSystem system;
    system.status = c.before;
    system.throws = c.throws;
    system.afterCall = [&c](bool) { return c.after; };
    LoginItemViewModel model(system.dependencies());
    // Reads the status before the flip, so the "off" row starts from a model that is switched on.
    model.refresh();
    model.setEnabled(c.flipTo);
    EXPECT_EQ(model.state(), c.shown);
    EXPECT_EQ(lines.size(), c.logLines);
    // The kit's own logger: its subsystem, no category.
    for (const auto& line : lines) EXPECT_EQ(line.rfind("com.quenmoss.QuorKitPrivate/: ", 0), 0u);
  }
  // Both are reset before lines goes out of scope, or a later log call would write into a
  // destroyed vector.
  platform::setLogSinkForTesting(nullptr, nullptr);
  gLogLines = nullptr;
}

TEST(LoginItem, ShownWhileApprovalIsNeededTheViewOpensItsPopoverAndOpeningReadsNothing) {
  // Qt needs its application object before the first widget is made.
  app();
  LoginSystem system;
  system.status = Status::requiresApproval;
  LoginItemView view(system.dependencies());
  view.show();
  EXPECT_FALSE(view.toggle()->isChecked());
  EXPECT_TRUE(view.errorPopover()->isVisible());
  // Taken after show, which may read the status itself, so the comparison below covers
  // openLoginItems alone.
  const int reads = system.statusReads;
  view.viewModel().openLoginItems();
  EXPECT_EQ(system.opened.size(), 1u);
  EXPECT_EQ(system.statusReads, reads);
  // Hiding the widget has to reach the model as well, or its state would still say that the error
  // is up.
  view.errorPopover()->hide();  // dismissed
  EXPECT_FALSE(view.viewModel().state().error);
}

// The real autostart entry for an executable whose path needs quoting, checked by the
// freedesktop validator.
TEST(LoginItem, TheAutostartEntryIsValidAndStartsTheExactExecutable) {
  char pattern[] = "/tmp/tavrel-autostart-XXXXXX";
  // mkdtemp replaces the X's in place, which is why pattern is a writable array. XDG_CONFIG_HOME
  // then points there before the client is made, which keeps the entry out of the user's own
  // autostart directory.
  const std::filesystem::path config = ::mkdtemp(pattern);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Space, double quote, dollar and backtick need quoting or escaping in a desktop entry's Exec
  // line, and a percent sign would otherwise start a field code.
  const std::string executable = "/opt/My Apps/Tav\"rel $HOME `x` 100%/tavrel";
  auto client = QuorKit::ServiceManagementClient::autostart(
      [executable] { return std::vector<std::string>{executable}; });
  LoginItemViewModel model(
      {client.register_, client.unregister, client.status, [](std::string) { return true; }});
  model.setEnabled(true);
  EXPECT_TRUE(model.state().isRegistered);
  const auto entry = config / "autostart" / "com.quenmoss.Tavrel.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry));
  // 2>&1 brings the validator's error stream into the same pipe, so its complaints end up in
  // messages.
  const std::string validate = "desktop-file-validate '" + entry.string() + "' 2>&1";
  FILE* out = ::popen(validate.c_str(), "r");
  ASSERT_TRUE(out);
  std::string messages;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) messages += buffer;
  // pclose returns the validator's exit status, so it comes after the output has been read to its
  // end.
  EXPECT_EQ(::pclose(out), 0) << messages;
  // Stricter than the exit status: a mere warning fails the test too.
  EXPECT_TRUE(messages.empty()) << messages;

  model.setEnabled(false);
  EXPECT_FALSE(model.state().isRegistered);
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(config);
}

// The box's accessibility action (a screen reader, voice control) toggles it without a click: the
// autostart entry is written and removed all the same, as the box says.
TEST(LoginItem, TheAutostartEntryFollowsTheBoxClickedOrToggledByItsAccessibilityAction) {
  app();
  for (const auto how : testsupport::kBoxChanges) {
    SCOPED_TRACE(testsupport::boxChangeName(how));
    char pattern[] = "/tmp/tavrel-autostart-XXXXXX";
    // A new directory for each way of changing the box, so no pass finds an entry left by the one
    // before.
    const std::filesystem::path config = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto client = QuorKit::ServiceManagementClient::autostart(
        [] { return std::vector<std::string>{"/opt/tavrel/tavrel"}; });
    LoginItemView view(LoginItemDependencies{client.register_, client.unregister, client.status,
                                             [](std::string) { return true; }});
    view.show();
    const auto entry = config / "autostart" / "com.quenmoss.Tavrel.desktop";
    // On, then off: the box, the file and the model must agree after both changes.
    for (const bool on : {true, false}) {
      testsupport::changeBox(view.toggle(), how);
      EXPECT_EQ(view.toggle()->isChecked(), on);
      EXPECT_EQ(std::filesystem::exists(entry), on);
      EXPECT_EQ(view.viewModel().state().isRegistered, on);
    }
    std::filesystem::remove_all(config);
  }
}

// ---- The first-run window ----

class OnboardingWindow : public ::testing::Test {
 protected:
  // The executor is installed before a window exists, so the work its store sends to the main
  // thread queues up here until a test runs it.
  OnboardingWindow() {
    app();
    platform::setMainExecutor(&executor_);
  }
  ~OnboardingWindow() override {
    // The permission checks the window started run on the background pool and come back to the
    // main executor: they finish here, not after the test, unrun and never freed.
    platform::waitForBackgroundWork();
    // Comes after the pool is quiet, as background work may still queue something here. The
    // executor is detached last but before executor_ itself is destroyed, so the global pointer
    // never dangles.
    executor_.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }
  // Returns only after whileShown has, so expectations placed after show see the finished run. The
  // window gets one required permission, no menu-bar item and no custom section.
  OnboardingResult show(Launch& launch) {
    return platform::withDependencies(launch.dependencies(), [] {
      return OnboardingController::show({{Permission::Kind::accessibility, "Menus.", true, {}}},
                                        nullptr, "app-id", nullptr, 480, 700);
    });
  }
  platform::ManualExecutor executor_;
};

TEST_F(OnboardingWindow, AnOnboardedUserSeesNothing) {
  Launch launch;
  launch.onboarded = true;
  // Fails the test if the modal run is reached at all; the activation count below shows that the
  // application was not brought forward either.
  launch.whileShown = [](QWidget*) { ADD_FAILURE() << "shown"; };
  EXPECT_EQ(show(launch), OnboardingResult::alreadyOnboarded);
  EXPECT_EQ(launch.activations, 0);
}

TEST_F(OnboardingWindow, DoneIsRefusedWhileAccessIsMissingAndCompletesOnceGranted) {
  Launch launch;
  launch.whileShown = [&](QWidget* window) {
    EXPECT_EQ(window->windowTitle(),
              "Welcome to " + QString::fromStdString(QuorKit::mainBundleName()));
    auto* view = window->findChild<OnboardingView*>();
    ASSERT_TRUE(view);
    // Shown, the permissions list has learnt that access is missing.
    QPushButton* request = nullptr;
    // Found by its accessible name, which turns to "Granted" later on; the same pointer is kept to
    // watch for that.
    for (auto* button : window->findChildren<QPushButton*>()) {
      if (button->accessibleName() == "Request Access…") request = button;
    }
    ASSERT_TRUE(request) << "the missing permission offers its request";
    view->doneButton()->click();
    executor_.runUntilIdle();
    EXPECT_TRUE(view->popover()->isVisible());
    EXPECT_EQ(view->popover()->text(), "All required permissions must be granted.");
    EXPECT_EQ(launch.stops, 0);

    request->click();
    // Passed to both waits below: results from the pool land on the manual executor, and the
    // conditions could not come true unless it is run between looks.
    const auto drain = [&] { executor_.runUntilIdle(); };
    // The request and the poll's tests run on the background pool.
    ASSERT_TRUE(testsupport::waitUntil([&] { return launch.clock->sleeperCount() == 1; },
                                       std::chrono::seconds(30), drain));
    // The order matters. The poll must already be asleep on the clock, or advancing would wake
    // nothing, and trusted must be set before the advance, so that the woken check finds access
    // granted.
    launch.trusted = true;
    launch.clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(testsupport::waitUntil([&] { return request->accessibleName() == "Granted"; },
                                       std::chrono::seconds(30), drain));
    view->doneButton()->click();
    executor_.runUntilIdle();
    // The refused click left stops at 0, so this one comes from the second click.
    EXPECT_EQ(launch.stops, 1);
  };
  EXPECT_EQ(show(launch), OnboardingResult::didCompleteInitialOnboarding);
  EXPECT_TRUE(launch.onboarded);
  EXPECT_EQ(launch.activations, 1);
}

TEST_F(OnboardingWindow, QuitLeavesTheUserNotOnboardedAndAsksTheApplicationToQuit) {
  Launch launch;
  launch.whileShown = [&](QWidget* window) {
    auto* view = window->findChild<OnboardingView*>();
    ASSERT_TRUE(view);
    // Clicked with access still missing: unlike Done, Quit is not held back by a required
    // permission.
    view->quitButton()->click();
    executor_.runUntilIdle();
    EXPECT_EQ(launch.stops, 1);
  };
  EXPECT_EQ(show(launch), OnboardingResult::userQuit);
  EXPECT_FALSE(launch.onboarded);
  // The request to quit comes on top of the one stop counted above: ending the modal loop does not
  // by itself end the application.
  EXPECT_EQ(launch.terminations, 1);
}

}  // namespace
}  // namespace QuorKitPrivate
