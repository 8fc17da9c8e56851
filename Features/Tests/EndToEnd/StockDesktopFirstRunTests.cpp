// A newcomer's first run on a stock desktop: the accessibility bus is there but switched off
// (org.a11y.Status.IsEnabled false) until a program asks for it. From the launch to a working
// panel over mousepad there is no dead end: the hot key is recorded in the welcome window,
// "Start using Tavrel" refused while access is missing says so without holding the input,
// "Request Access…" switches accessibility on, and the hot key then shows mousepad's menus.
//
// The session starts with accessibility off (A11Y_OFF). Tavrel alone is told to publish its own
// tree all along (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), so that this test can find its buttons; what
// Tavrel reads of the bus and of mousepad is the stock desktop's.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;

bool hasName(pid_t pid, const std::string& role, const std::string& name) {
  const auto names = accessibleNames(pid, role);
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool anyNameContains(pid_t pid, const std::string& role, const std::string& part) {
  const auto names = accessibleNames(pid, role);
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// Ctrl+Shift+F9 (the harness's hot key) through the welcome window's recorder: Edit, the two
// modifier boxes, F9 from the key list by typing its name, OK. The list is named by its current
// item ("None" while no key is chosen).
testing::AssertionResult recordHotKey(pid_t pid, Keyboard& keys) {
  if (!clickAccessible(pid, "Edit shortcut", "push button"))
    return testing::AssertionFailure() << "no Edit shortcut button";
  if (!waitUntil([&] { return accessibleExtents(pid, "None", "combo box").has_value(); }, 10s)) {
    screenshot("no-recorder-editor", nullptr);
    std::string boxes;
    for (const auto& name : accessibleNames(pid, "combo box")) boxes += " \"" + name + "\"";
    return testing::AssertionFailure()
           << "the recorder's editor did not open; combo boxes:" << boxes;
  }
  for (const char* modifier : {"Ctrl", "Shift"}) {
    if (!clickAccessible(pid, modifier, "check box"))
      return testing::AssertionFailure() << "no " << modifier << " box";
  }
  // The key list: opened with the pointer, F9 found by typing, taken with Return.
  if (!clickAccessible(pid, "None", "combo box"))
    return testing::AssertionFailure() << "no key list";
  if (!waitUntil([&] { return shownPopup(pid).has_value(); }, 5s))
    return testing::AssertionFailure() << "the key list did not open";
  keys.type("f9");
  keys.press(XK_Return);
  if (!waitUntil([&] { return !shownPopup(pid).has_value(); }, 5s))
    return testing::AssertionFailure() << "the key list stayed open";
  screenshot("recorder-filled", nullptr);
  if (!clickAccessible(pid, "OK", "push button"))
    return testing::AssertionFailure() << "no OK button";
  if (!waitUntil([&] { return anyNameContains(pid, "label", "F9"); }, 10s))
    return testing::AssertionFailure() << "the welcome window does not show the recorded F9";
  return testing::AssertionSuccess();
}

TEST(TavrelStockDesktop, FromTheFirstLaunchToThePanelWithAccessibilitySwitchedOffAtFirst) {
  TavrelHome home;  // nothing stored: no shortcut, not onboarded
  auto mousepad = testsupport::startMousepad();
  ASSERT_TRUE(activate(mousepad.pid()));
  Keyboard keys;
  Tavrel tavrel(home, {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
  const pid_t pid = tavrel.pid();

  auto window = waitInFront(pid, "Welcome to Tavrel");
  ASSERT_TRUE(window && inFrontAndOnScreen(*window)) << (window ? describe(*window) : "none");
  ASSERT_TRUE(waitUntil([&] { return hasName(pid, "push button", "Request Access\u2026"); }, 15s))
      << "accessibility is off, yet the welcome window does not offer to request it";
  screenshot("welcome", nullptr);

  ASSERT_TRUE(recordHotKey(pid, keys));
  screenshot("hot-key-recorded", nullptr);
  EXPECT_TRUE(noGrabHeld());

  // Too early: refused with a popover, which holds nothing.
  ASSERT_TRUE(clickAccessible(pid, "Start using Tavrel", "push button"));
  ASSERT_TRUE(waitUntil(
      [&] { return hasName(pid, "label", "All required permissions must be granted."); }, 10s));
  screenshot("refused", nullptr);
  EXPECT_TRUE(noGrabHeld()) << "the refusal popover holds the input";

  // The request reaches its button through the popover's dismissal and switches accessibility on.
  ASSERT_TRUE(clickAccessible(pid, "Request Access\u2026", "push button"));
  EXPECT_TRUE(waitUntil([&] { return hasName(pid, "push button", "Granted"); }, 20s))
      << "the accessibility row never turned Granted";
  screenshot("granted", nullptr);
  EXPECT_FALSE(hasName(pid, "label", "All required permissions must be granted."));

  ASSERT_TRUE(clickAccessible(pid, "Start using Tavrel", "push button"));
  ASSERT_TRUE(waitUntil([&] { return !shownWindow(pid, "Welcome to Tavrel"); }, 10s))
      << "Start using Tavrel did not lead on once access was granted";
  EXPECT_TRUE(noGrabHeld());

  // The recorded hot key over mousepad shows mousepad's menus.
  ASSERT_TRUE(activate(mousepad.pid()));
  const PanelView panel = showPanel(tavrel, keys);
  screenshot("panel", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_TRUE(panel.hasRow("Menu Items") && panel.hasRow("File") && panel.hasRow("Document"))
      << describe(panel);
  keys.type("new");
  const PanelView found = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("New"); });
  screenshot("typed-new", &found);
  EXPECT_TRUE(found.hasRow("New")) << describe(found);
  keys.press(XK_Escape);
  EXPECT_TRUE(tavrel.waitForPanel(hidden, 10s).shown == false);
}

}  // namespace
