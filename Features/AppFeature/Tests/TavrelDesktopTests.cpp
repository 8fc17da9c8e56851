// The running program in a private desktop session: the sample application in front, the hot
// key typed through XTest, a query typed into the panel, Return, and the sample's press record.
// Each step waits for what the one before it shows (the grab, the focused panel, the query read
// back with its results), so that a slow machine changes how long the test takes, never what it
// presses.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;

TEST(TavrelDesktop, TheHotKeyShowsThePanelOverTheSampleAndReturnPressesTheChosenItem) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));

  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld()) << "Tavrel did not grab its hot key";
  keys.hotKey();
  // Keys typed before the search field has the focus would reach the sample.
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.shown && p.focused && !p.rows.empty(); });
  ASSERT_TRUE(panel.focused) << panel.dump;

  keys.type("select");
  panel = tavrel.waitForPanel([](const PanelView& p) {
    return p.query == "select" && p.rows.size() >= 2 && p.rows[1] == "Select All";
  });
  screenshot("panel-with-query", &panel);
  // The first row is the results' group; the selection starts on the first result.
  ASSERT_EQ(panel.query, "select") << panel.dump;
  ASSERT_GE(panel.rows.size(), 2u) << panel.dump;
  ASSERT_EQ(panel.rows[1], "Select All") << panel.dump;
  keys.press(XK_Return);

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], testsupport::sample::pressRecordLine({"Edit", "Select All"}));
  EXPECT_TRUE(tavrel.running());
}

// A command's whole name typed goes first: "redo" over mousepad is Edit › Redo, not Document ›
// Filetype › Source › Dockerfile, whose title holds the same letters with a better finite score.
TEST(TavrelDesktop, ACommandNameTypedWholeIsTheFirstRowAndReturnPressesIt) {
  MousepadSession session;
  auto& [home, mousepad, tavrel, keys] = session;
  const pid_t pid = mousepad.pid();
  ASSERT_TRUE(waitUntil([&] { return editableText(pid) == ""; }, 10s));
  keys.type("hello");
  ASSERT_TRUE(waitUntil([&] { return editableText(pid) == "hello"; }, 10s));
  keys.press(XK_z, QuorKit::Modifiers::kCarbonControl);
  ASSERT_TRUE(waitUntil([&] { return editableText(pid) == ""; }, 10s)) << "Ctrl+Z undid nothing";

  showPanel(tavrel, keys);
  keys.type("redo");
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "redo" && !firstResult(p).empty(); });
  screenshot("redo-typed", &panel);
  ASSERT_EQ(panel.query, "redo") << panel.dump;
  ASSERT_EQ(firstResult(panel), "Redo") << panel.dump;
  keys.press(XK_Return);

  std::optional<std::string> text;
  EXPECT_TRUE(waitUntil([&] { return (text = editableText(pid)) == "hello"; }, 10s))
      << "the document reads \"" << text.value_or("(none)") << "\" after Return on Redo";
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 10s))) << "the panel stayed";
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(mousepad.running());
}

}  // namespace
