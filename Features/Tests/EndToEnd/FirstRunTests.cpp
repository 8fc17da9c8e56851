// A newcomer's first launches: the windows of the launch come to the front of the application the
// user works in, and someone who sets no keyboard shortcut and has no tray icon is never left
// with a program they cannot reach.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

TEST(TavrelFirstRun, WithNeitherAHotKeyNorATrayIconEachLaunchOpensSettingsInFront) {
  TavrelHome home;  // nothing stored: no shortcut, not onboarded
  // The first run ended in a crash, before onboarding was done.
  const fs::path reports = home.root() / "state" / "com.quenmoss.Tavrel" / "DiagnosticReports";
  fs::create_directories(reports);
  std::ofstream(reports / "Tavrel-2026-01-02-030405.ips") << "Process: tavrel\nCrashed Thread: 0\n";
  auto mousepad = testsupport::startMousepad();
  ASSERT_TRUE(activate(mousepad.pid()));
  Keyboard keys;
  keys.type("notes ");

  std::optional<Tavrel> tavrel(std::in_place, home);
  // The crash report comes first, then onboarding, each in front of mousepad.
  auto window = waitInFront(tavrel->pid(), "");
  screenshot("crash-report", nullptr);
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");
  ASSERT_TRUE(clickAccessible(tavrel->pid(), "Close", "push button"));
  window = waitInFront(tavrel->pid(), "Welcome to Tavrel");
  screenshot("first-run", nullptr);
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");

  // Done without a shortcut, and this session has no tray: Settings opens at its General pane.
  ASSERT_TRUE(clickAccessible(tavrel->pid(), "Start using Tavrel", "push button"));
  window = waitInFront(tavrel->pid(), "General");
  screenshot("settings-after-onboarding", nullptr);
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");

  // So does the next launch...
  tavrel.reset();
  ASSERT_TRUE(activate(mousepad.pid()));
  keys.type("more ");
  tavrel.emplace(home);
  window = waitInFront(tavrel->pid(), "General");
  screenshot("settings-at-relaunch", nullptr);
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");

  // ...and a second launch while Tavrel runs, after Settings was closed.
  keys.press(XK_Escape);
  ASSERT_TRUE(waitUntil([&] { return !shownWindow(tavrel->pid(), "General"); }, 5s));
  ASSERT_TRUE(activate(mousepad.pid()));
  testsupport::LaunchOptions options;
  options.environment = home.environment();
  options.appearTimeout = 0s;
  auto second = testsupport::startApplication("tavrel", {std::getenv("TAVREL_PROGRAM")}, options);
  EXPECT_EQ(second.waitForExit(15s), 0) << "the second launch did not hand over";
  window = waitInFront(tavrel->pid(), "General");
  screenshot("settings-at-second-launch", nullptr);
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");
}

TEST(TavrelFirstRun, ThePanelWithoutATargetApplicationStillOffersItsGeneralMenu) {
  TavrelHome home;
  home.store();
  Tavrel tavrel(home);  // and no other application
  Keyboard keys;
  // The overlay has no rows: it is found by its title.
  const auto overlay = [&] {
    const auto labels = accessibleNames(tavrel.pid(), "label");
    return std::find(labels.begin(), labels.end(), "No Menu Bar App") != labels.end();
  };
  bool shown = false;
  for (int attempt = 0; attempt < 8 && !shown; ++attempt) {
    keys.hotKey();
    shown = waitUntil(overlay, 3s);
  }
  screenshot("no-target", nullptr);
  ASSERT_TRUE(shown) << describe(tavrel.panel());
  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, "Settings\u2026")) << describe(tavrel.panel());
  const auto window = waitInFront(tavrel.pid(), "General");
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");
}

}  // namespace
