/*
 * Runs the agent against a live desktop session: an X display, a trayer process, the session bus
 * and separate processes of a sample program. The AgentDesktop tests still fake the clients of the
 * launch, while the tray icon and the bus are the session's own. Log messages are gathered in
 * lists that outlive each test, and one notice is logged once per process, so the order of the
 * tests matters: the one without a tray has to come before the one that starts trayer.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <future>
#include <mutex>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKitPrivate/QuorAgentApp/SettingsSetAside.h"
#include "QuorKitPrivate/QuorAgentApp/SingleInstance.h"
#include "QuorKitPrivate/QuorAgentApp/Tests/AgentAppTestSupport.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"
#include "TestSupport/QtApp.h"

namespace {

using namespace QuorAgentApp;
using agentapptest::FakeClients;
using agentapptest::TestDelegate;
using updatertest::spinUntil;

// On the session's X display: the tray is an X client.
QApplication& desktopApplication() {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // trayChildren searches the window tree for this same name, so the two have to change together.
  return testsupport::qtApplication("UpdaterExtrasTests", /*onScreen=*/true);
}

// Held by the sink while it fills the two lists and by the tests while they read or clear them.
std::mutex logMutex;
// Not cleared between tests, so a count covers everything recorded since the program started.
std::vector<std::string> logLines;
std::vector<std::string> errorLines;  // those at error level or above
void recordLog(void*, platform::LogLevel level, std::string_view, std::string_view,
               std::string_view message) {
  std::lock_guard lock(logMutex);
  logLines.emplace_back(message);
  if (level >= platform::LogLevel::error) errorLines.emplace_back(message);
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int linesContaining(const std::string& text) {
  std::lock_guard lock(logMutex);
  return static_cast<int>(std::count_if(logLines.begin(), logLines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Windows of this program embedded in the tray: those under trayer's "panel" window in the
// window tree.
int trayChildren() {
  QProcess xwininfo;
  xwininfo.start("xwininfo", {"-root", "-tree"});
  xwininfo.waitForFinished(5000);
  const auto lines = QString::fromUtf8(xwininfo.readAllStandardOutput()).split('\n');
  // xwininfo indents a child further than its parent, so the column of the window id stands for
  // the depth. A line without an id gives -1.
  const auto indentOf = [](const QString& line) { return line.indexOf("0x"); };
  for (int i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains("\"panel\"")) continue;
    const auto indent = indentOf(lines[i]);
    int count = 0;
    for (int j = i + 1; j < lines.size(); ++j) {
      if (indentOf(lines[j]) < 0) continue;  // "2 children:" lines
      // The first window at the panel's depth or above ends its subtree. With the panel's id at
      // column 8, a line at column 11 is inside and the next one at column 8 stops the loop.
      if (indentOf(lines[j]) <= indent) break;
      if (lines[j].contains("UpdaterExtrasTests")) ++count;  // this program's class
    }
    return count;
  }
  // No panel was found. Being neither 0 nor positive, -1 satisfies neither of the waits in the
  // tray test, so a missing tray cannot pass for an empty one.
  return -1;
}

// The whole window tree as text, shown in the failure message when the icon does not turn up in
// time.
QString trayTree() {
  QProcess xwininfo;
  xwininfo.start("xwininfo", {"-root", "-tree"});
  xwininfo.waitForFinished(5000);
  return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

class AgentDesktop : public ::testing::Test {
 protected:
  // Declared first, so the application exists before the members below are constructed.
  QApplication& app = desktopApplication();
  void SetUp() override {
    platform::setMainExecutor(&main);
    platform::setLogSinkForTesting(&recordLog, nullptr);
  }
  void TearDown() override {
    // The delegate goes while the executor and the sink are still in place; work it leaves behind
    // is then run, and only after that are the two detached.
    delegate.reset();
    main.runUntilIdle();
    platform::setLogSinkForTesting(nullptr, nullptr);
    platform::setMainExecutor(nullptr);
  }
  void launch() {
    QuorAgentAppConfig config;
    config.analyticsAppID = "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68";
    // Both the construction and the launch run under the fakes, since either may look up a client.
    fakes.with([&] {
      delegate = std::make_unique<TestDelegate>(std::move(config), fakes.log);
      delegate->applicationDidFinishLaunching();
    });
  }
  platform::ManualExecutor main;
  FakeClients fakes;
  std::unique_ptr<TestDelegate> delegate;
};

// Runs first, before any tray exists in the session.
TEST_F(AgentDesktop, WithoutATrayTheApplicationStartsAndSaysSoOnce) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  launch();
  EXPECT_FALSE(delegate->statusItem()->isVisible());
  // The configuration adds no panes of its own, so only the general one is there.
  EXPECT_EQ(delegate->settingsWindowController()->panes().size(), 1u);
  // The menu is still reachable through the panel's button.
  EXPECT_EQ(delegate->generalMenuButton()->menu(), delegate->statusMenu());
  delegate.reset();
  launch();
  // Two launches in one process, one line: the second finds the notice already given.
  EXPECT_EQ(linesContaining("no system tray"), 1);
}

TEST_F(AgentDesktop, TrayIconAppearsInARunningTray) {
  QProcess tray;
  tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                        "120", "--height", "24", "--SetDockType", "true"});
  ASSERT_TRUE(tray.waitForStarted(5000));
  ASSERT_TRUE(spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  launch();
  EXPECT_TRUE(delegate->statusItem()->isVisible());
  // isVisible tells only that the icon was asked to show. Finding its window under the panel
  // proves that the tray took it in.
  EXPECT_TRUE(spinUntil([] { return trayChildren() > 0; }, 10000)) << trayTree().toStdString();
  delegate.reset();
  // The count has to reach 0 rather than -1, so the tray must still be running here and is stopped
  // only afterwards.
  EXPECT_TRUE(spinUntil([] { return trayChildren() == 0; }, 10000));
  tray.terminate();
  EXPECT_TRUE(tray.waitForFinished(5000));
}

TEST_F(AgentDesktop, SecondLaunchHandsOverToTheFirst) {
  const QString name = "com.quenmoss.TavrelAgentTest";
  // Two separately named connections make the process look like two clients to the bus, so the
  // second cannot obtain the name the first one owns.
  auto firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first");
  auto secondBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second");
  SingleInstance first(firstBus, name);
  int reopened = 0;
  first.onReopen = [&] { ++reopened; };
  ASSERT_EQ(first.claim(2000), SingleInstance::Outcome::primary);
  SingleInstance second(secondBus, name);
  EXPECT_EQ(second.claim(2000), SingleInstance::Outcome::handedOver);
  // The method answers first and queues the callback, so the count may still be 0 when claim
  // returns.
  EXPECT_TRUE(spinUntil([&] { return reopened == 1; }));
}

TEST_F(AgentDesktop, AHungFirstInstanceDoesNotHangTheSecond) {
  const QString name = "com.quenmoss.TavrelAgentHungTest";
  auto ownerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "owner");
  auto laterBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "later");
  // On the heap and without a parent: an object with a parent cannot be moved to another thread,
  // and this one is deleted later on the thread it moves to.
  auto* owner = new SingleInstance(ownerBus, name);
  ASSERT_EQ(owner->claim(2000), SingleInstance::Outcome::primary);
  // The owner's thread stops answering.
  QThread stuck;
  owner->moveToThread(&stuck);
  stuck.start();
  // Stuck until the second claim has returned (or a minute, should it wait for the owner).
  std::promise<void> release;
  std::atomic<bool> ownerAnswersAgain{false};
  // The owner now lives on the other thread, so the call is queued there and blocks that thread's
  // event loop, which then cannot answer the bus.
  QMetaObject::invokeMethod(owner, [&, stuckUntil = release.get_future().share()] {
    stuckUntil.wait_for(std::chrono::minutes(1));
    ownerAnswersAgain = true;
  });
  SingleInstance later(laterBus, name);
  // The limit of 300 ms is far below the minute the owner may stay blocked, so a claim that waited
  // for it would find the flag below set.
  EXPECT_EQ(later.claim(300), SingleInstance::Outcome::failed);
  EXPECT_FALSE(ownerAnswersAgain) << "the second claim waited for the hung owner";
  release.set_value();
  owner->deleteLater();
  stuck.quit();
  // The thread must have ended before `stuck` and the locals captured by reference go out of
  // scope; destroying a running QThread aborts the program.
  stuck.wait();
}

// Reads the process's standard output until a line starts with `prefix`.
std::string waitForLine(QProcess& process, const std::string& prefix, int timeoutMs = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    if (process.canReadLine()) {
      const auto line = process.readLine().trimmed().toStdString();
      if (line.rfind(prefix, 0) == 0) return line;
      // Lines already buffered are used up before waiting for more. Lines that do not match are
      // dropped, so a later call cannot find them.
      continue;
    }
    process.waitForReadyRead(200);
  }
  // Empty on a timeout, which then fails the caller's comparison.
  return {};
}

TEST(AgentShellProgram, StartsAndASecondLaunchHandsOverAndExits) {
  const QString program = QString::fromLocal8Bit(std::getenv("AGENT_SHELL_SAMPLE"));
  QProcess first;
  first.start(program);
  ASSERT_TRUE(first.waitForStarted(5000));
  // The second process starts only after this line, when the first has finished launching; started
  // together, either could win the bus name.
  EXPECT_EQ(waitForLine(first, "launched"), "launched tray=0");

  QProcess second;
  second.start(program);
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(waitForLine(first, "reopened"), "reopened");
  // The handover must leave the first process running: only the second exits.
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();
  EXPECT_TRUE(first.waitForFinished(5000));
}

// The session runs no notification service: the settings notice shows in a window of the
// application's own, and the log says nothing of a notice that was not shown.
TEST(SettingsNotice, WithoutANotificationServiceItShowsInAWindowAndLogsNoError) {
  // This test does not use the fixture, so it has to create the application itself before any
  // window can be shown.
  desktopApplication();
  {
    std::lock_guard lock(logMutex);
    // Drops errors recorded by earlier tests, so the check at the end concerns this notice alone.
    errorLines.clear();
  }
  platform::setLogSinkForTesting(&recordLog, nullptr);
  const QuorKit::UNNotificationRequest notice{
      "settingsSetAside",
      {"Settings Reset", "",
       "Its settings file could not be read (not JSON), so it started with "
       "default settings; the old file is now /tmp/settings.json.bad."}};
  platform::blockingWait(platform::withDependencies(
      [](platform::DependencyValues& v) {
        v.set<QuorKit::UserNotificationCenterClient>(
            QuorKit::UserNotificationCenterClient::liveValue());
      },
      showSettingsNotice(notice)));
  platform::setLogSinkForTesting(nullptr, nullptr);
  QWidget* shown = nullptr;
  // The window is recognised by its title, which is the title of the notice.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowTitle() == "Settings Reset") shown = window;
  ASSERT_NE(shown, nullptr) << "the notice was shown nowhere";
  shown->close();
  std::lock_guard lock(logMutex);
  EXPECT_EQ(errorLines, std::vector<std::string>{});
}

}  // namespace
