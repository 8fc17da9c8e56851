// What the user's settings and files change, and a target that stops answering: a disabled
// application, an exclusion rule, a user script, and a frozen target.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr const char* kMousepadID = "org.xfce.mousepad";

TEST(TavrelEndToEndSettings, TheHotKeyDoesNotOpenThePanelOverADisabledApplication) {
  TavrelHome home;
  home.store({.excludedApps = {kMousepadID}});
  auto mousepad = testsupport::startMousepad();
  ASSERT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled 1"));
  auto sample = testsupport::startSampleApp();
  // Tavrel starts with the sample in front. Started over mousepad, it would hold the hot key from
  // its launch until it learns that mousepad is in front: a press in that moment is taken and
  // dropped, and on a busy machine that moment outlasts the switch to the sample.
  ASSERT_TRUE(activate(sample.pid()));
  Tavrel tavrel(home);
  Keyboard keys;

  // The hot key works over the sample...
  PanelView panel = showPanel(tavrel, keys);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  keys.press(XK_Escape);
  ASSERT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);

  // ...and is let go over mousepad, so pressing it does nothing there.
  ASSERT_TRUE(activate(mousepad.pid()));
  EXPECT_TRUE(keys.waitUntilHotKeyIsFree(3s)) << "Tavrel still holds the hot key over mousepad";
  keys.hotKey();
  EXPECT_TRUE(tavrel.panelStays(hidden, 3s)) << describe(tavrel.panel());
  screenshot("disabled", nullptr);
  EXPECT_TRUE(waitForActive(mousepad.pid(), 1s));
}

TEST(TavrelEndToEndSettings, ARuleHidesTheItemsItMatches) {
  TavrelHome home;
  home.store({.rules = {{"No zooming", R"(title BEGINSWITH "Zoom")"}}});
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));

  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("zoom");
  PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "zoom"; });
  // Give a late result the time to arrive before looking for what must be absent.
  tavrel.panelStays([](const PanelView& p) { return p.shown; }, 1s);
  panel = tavrel.panel();
  screenshot("typed-zoom", &panel);
  EXPECT_EQ(panel.query, "zoom");
  EXPECT_FALSE(panel.hasRow("Zoom In")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Zoom Out")) << describe(panel);

  // The rest of the View menu stays.
  keys.press(XK_BackSpace);
  keys.press(XK_BackSpace);
  keys.press(XK_BackSpace);
  keys.press(XK_BackSpace);
  keys.type("actual size");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Actual Size"); });
  screenshot("typed-actual-size", &panel);
  EXPECT_TRUE(panel.hasRow("Actual Size")) << describe(panel);
  keys.press(XK_Escape);
}

TEST(TavrelEndToEndSettings, AUserScriptInTheScriptsFolderShowsAndRuns) {
  TavrelHome home;
  home.store();
  const fs::path folder = home.scriptsFolder(kMousepadID);
  fs::create_directories(folder);
  const fs::path stamp = home.root() / "stamp.txt";
  const fs::path script = folder / "Stamp Note.sh";
  std::ofstream(script) << "#!/bin/sh\necho ran > '" << stamp.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);

  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));

  PanelView panel = showPanel(tavrel, keys);
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Stamp Note"); }, 10s);
  screenshot("panel", &panel);
  ASSERT_TRUE(panel.hasRow("Scripts")) << describe(panel);
  ASSERT_TRUE(panel.hasRow("Stamp Note")) << describe(panel);

  keys.type("stamp");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "stamp"; });
  screenshot("typed-stamp", &panel);
  ASSERT_TRUE(panel.hasRow("Stamp Note")) << describe(panel);
  keys.press(XK_Return);

  EXPECT_TRUE(waitUntil([&] { return fs::exists(stamp); }, 10s)) << "the script did not run";
  EXPECT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
  EXPECT_TRUE(tavrel.running());
}

TEST(TavrelEndToEndSettings, AFrozenTargetLeavesThePanelResponsiveAndItsItemsFollowOnceItResumes) {
  TavrelHome home;
  // The query typed while the target is frozen would otherwise come back with the session.
  home.store({.clearSearchStateImmediately = true});
  auto sample = testsupport::startSampleApp();
  ASSERT_TRUE(activate(sample.pid()));
  // However the test ends, the target does not end frozen.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{sample.pid()};
  ASSERT_EQ(::kill(sample.pid(), SIGSTOP), 0);
  // Started once the target is frozen: Tavrel reads the application in front ahead of the hot
  // key, and a read finished before the freeze would leave nothing to wait for.
  Tavrel tavrel(home);
  Keyboard keys;

  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  keys.hotKey();
  PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.shown; });
  screenshot("frozen", &panel);
  ASSERT_TRUE(panel.shown) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Tools")) << describe(panel);
  // The panel answers while the read of the frozen target waits.
  keys.type("abc");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "abc"; }, 3s);
  EXPECT_EQ(panel.query, "abc") << describe(panel);
  // Before the read has ended there is nothing to search, the Help menu included: the header
  // alone.
  EXPECT_EQ(panel.rows, std::vector<std::string>{"Search"}) << describe(panel);
  keys.press(XK_Escape);
  panel = tavrel.waitForPanel(hidden, 3s);
  EXPECT_FALSE(panel.shown) << describe(panel);

  ASSERT_EQ(::kill(sample.pid(), SIGCONT), 0);
  keys.hotKey();
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.shown && p.hasRow("Tools"); }, 30s);
  screenshot("resumed", &panel);
  EXPECT_TRUE(panel.hasRow("Tools")) << describe(panel);
  EXPECT_TRUE(tavrel.running());
  keys.press(XK_Escape);
}

}  // namespace
