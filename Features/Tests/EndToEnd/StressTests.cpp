// Tavrel while applications come and go: several start and are killed at once, in rounds, while
// the hot key opens the panel over the survivor and tavrel-cli lists menus beside it. Tavrel must
// stay up, write no crash report and answer the next hot key.

#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/Front.h"

extern char** environ;

namespace {

using namespace e2e;

// clang-format off
constexpr int kRounds = 10;
// clang-format on

std::string state(Tavrel& tavrel) {
  return tavrel.running() ? "Tavrel is running" : "Tavrel has ended";
}

// Runs `tavrel-cli list` one process after another until stopped.
class CliLoop final {
 public:
  CliLoop()
      : thread_([this] {
          while (!stop_) {
            char list[] = "list";
            char* argv[] = {const_cast<char*>(TAVREL_CLI_PATH), list, nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = -1;
            if (posix_spawn(&pid, TAVREL_CLI_PATH, &actions, nullptr, argv, environ) == 0) {
              int status = 0;
              waitpid(pid, &status, 0);
              ++runs_;
            }
            posix_spawn_file_actions_destroy(&actions);
          }
        }) {}
  ~CliLoop() {
    stop_ = true;
    thread_.join();
  }
  int runs() const { return runs_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> runs_{0};
  std::thread thread_;
};

// Started together; waited for later, so that they register while others go.
std::vector<testsupport::AppProcess> startSeveral() {
  testsupport::LaunchOptions now;
  now.appearTimeout = std::chrono::milliseconds(0);
  std::vector<testsupport::AppProcess> apps;
  // GTK applications open a connection of their own to each reader, Qt ones do not.
  apps.push_back(testsupport::startMousepad(now));
  apps.push_back(testsupport::startSampleApp(now));
  apps.push_back(testsupport::startMousepad(now));
  apps.push_back(testsupport::startSampleAppQt5(now));
  apps.push_back(testsupport::startMousepad(now));
  apps.push_back(testsupport::startMousepad(now));
  return apps;
}

// On the accessibility bus, with a window mapped, and settled: the window manager focuses a new
// window, and its application takes that focus when it answers, which on a busy machine comes late
// (testsupport::settleApplication).
void waitForAll(std::vector<testsupport::AppProcess>& apps) {
  for (auto& app : apps) {
    if (!testsupport::waitForAtspiApplication(app.pid(), 30s))
      throw std::runtime_error(app.name() + " did not appear on the accessibility bus");
    if (const auto settled = testsupport::settleApplication(app.pid(), 30s); !settled)
      throw std::runtime_error(app.name() + ": " + settled.message());
  }
}

// The hot key over the survivor. A window of the new batch may take the focus from it at any
// moment (the window manager focuses new windows), so the survivor is brought back and the hot
// key pressed again until the panel shows its menus; every press must be answered.
::testing::AssertionResult survivorAnswers(Tavrel& tavrel, Keyboard& keys, pid_t survivor) {
  PanelView panel;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!activate(survivor)) continue;
    keys.hotKey();
    panel = tavrel.waitForPanel(shown, 20s);
    if (!panel.shown) return ::testing::AssertionFailure() << "no answer; " << state(tavrel);
    keys.press(XK_Escape);
    if (tavrel.waitForPanel(hidden, 10s).shown)
      return ::testing::AssertionFailure() << "Escape did not hide the panel";
    if (panel.hasRow("Tools")) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "never the survivor's menus:\n" << panel.dump;
}

TEST(TavrelStress, ApplicationsStartedAndKilledTogetherNeverBringTavrelDown) {
  TavrelHome home;
  home.store();
  auto survivor = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  CliLoop cli;

  auto apps = startSeveral();
  waitForAll(apps);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The hot key over one of them, and while Tavrel reads it the next batch starts and this one
    // is killed, all at once.
    auto& target = apps[static_cast<std::size_t>(round) % apps.size()];
    ASSERT_TRUE(activate(target.pid()));
    keys.hotKey();
    auto next = startSeveral();
    for (auto& app : apps) ::kill(app.pid(), SIGKILL);
    apps = std::move(next);
    waitForAll(apps);
    // The new windows took the keyboard from the panel as they mapped; the panel asks for it back
    // (or resigns), and Escape is the person's once it has it.
    const PanelView up = tavrel.waitForPanel(
        [&](const PanelView& p) {
          return !p.shown || (p.focused && keyboardFocusPid() == tavrel.pid());
        },
        10s);
    if (up.shown) {
      keys.press(XK_Escape);
      ASSERT_FALSE(tavrel.waitForPanel(hidden, 10s).shown)
          << state(tavrel) << "; the panel " << (up.focused ? "had" : "never had")
          << " the keyboard focus, the keyboard is with process " << keyboardFocusPid();
    }
    ASSERT_TRUE(survivorAnswers(tavrel, keys, survivor.pid()));
    if (round == 0) screenshot("survivor-after-kill");
  }

  EXPECT_GT(cli.runs(), 0);
  EXPECT_TRUE(tavrel.running());
  EXPECT_EQ(crashReports(home), std::vector<std::filesystem::path>{});
}

}  // namespace
