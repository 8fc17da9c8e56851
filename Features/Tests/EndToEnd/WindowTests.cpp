// Tavrel's windows on the screen: where the panel opens, that it follows the pointer when its
// background is dragged and remembers that place, and that every other window of Tavrel opens in
// front of the application the user works in, wholly on the screen.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;

double storedDouble(const TavrelHome& home, const std::string& key) {
  const std::string text = storedSetting(home, key);
  return text.empty() ? -1 : std::stod(text);
}

TEST(TavrelWindows, ThePanelOpensCentredFollowsADragOfItsBackgroundAndRemembersThePlace) {
  SampleSession session;
  // One by one: lambdas below capture them, and Clang before 16 refuses a structured binding there.
  auto& home = session.home;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));

  const Rect screen = screenRect();
  auto panel = waitForShownWindow(tavrel.pid(), "Tavrel");
  ASSERT_TRUE(panel);
  screenshot("first-show", nullptr);
  EXPECT_TRUE(screen.contains(panel->frame)) << describe(panel->frame);
  EXPECT_LE(std::abs(panel->frame.centerX() - screen.centerX()), 2) << describe(panel->frame);
  // Centred with the height it opened with: its top is well above the screen's middle.
  EXPECT_LT(panel->frame.y, screen.centerY() - panel->frame.height / 4) << describe(panel->frame);

  // The status bar's item count is background: the panel follows a drag that starts there.
  std::optional<Rect> grip;
  for (const std::string& label : tavrel.panel().labels) {
    if (label.size() > 6 && label.substr(label.size() - 6) == " Items") {
      grip = accessibleExtents(tavrel.pid(), label, "label");
    }
  }
  ASSERT_TRUE(grip) << describe(tavrel.panel());
  // A press on the background alone leaves the panel open where it is.
  click(grip->centerX(), grip->centerY());
  EXPECT_TRUE(tavrel.panelStays(shown, 1s)) << "a click on the background closed the panel";
  const int dx = -150, dy = -120;
  const Rect before = panel->frame;
  drag(grip->centerX(), grip->centerY(), grip->centerX() + dx, grip->centerY() + dy);
  ASSERT_TRUE(waitUntil(
      [&] {
        panel = shownWindow(tavrel.pid(), "Tavrel");
        return panel && std::abs(panel->frame.x - (before.x + dx)) <= 3 &&
               std::abs(panel->frame.y - (before.y + dy)) <= 3;
      },
      5s))
      << "panel " << (panel ? describe(panel->frame) : "gone") << ", before " << describe(before);
  screenshot("dragged", nullptr);
  EXPECT_TRUE(shown(tavrel.panel())) << "the drag closed the panel";
  const Rect dragged = panel->frame;

  // Closed, it stores its place as fractions of the screen; shown again, it comes back there.
  keys.press(XK_Escape);
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  const double wantX = double(dragged.centerX()) / screen.width;
  const double wantY = double(dragged.y) / screen.height;
  EXPECT_TRUE(waitUntil(
      [&] {
        return std::abs(storedDouble(home, "QuorCommandPaletteWindow_windowOriginXFraction") -
                        wantX) < 0.01 &&
               std::abs(storedDouble(home, "QuorCommandPaletteWindow_windowOriginYFraction") -
                        wantY) < 0.01;
      },
      5s))
      << "stored " << storedSetting(home, "QuorCommandPaletteWindow_windowOriginXFraction") << ", "
      << storedSetting(home, "QuorCommandPaletteWindow_windowOriginYFraction") << "; wanted "
      << wantX << ", " << wantY;
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  EXPECT_TRUE(waitUntil(
      [&] {
        panel = shownWindow(tavrel.pid(), "Tavrel");
        return panel && std::abs(panel->frame.x - dragged.x) <= 3 &&
               std::abs(panel->frame.y - dragged.y) <= 3;
      },
      5s))
      << "shown again at " << (panel ? describe(panel->frame) : "nowhere") << ", dragged to "
      << describe(dragged);

  // The general menu's "Reset Window Position" brings it back to the middle.
  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, "Reset Window Position"))
      << "the general menu did not open\n"
      << describe(tavrel.panel());
  EXPECT_TRUE(waitUntil(
      [&] {
        panel = shownWindow(tavrel.pid(), "Tavrel");
        return panel && std::abs(panel->frame.centerX() - screen.centerX()) <= 2 &&
               panel->frame.y < screen.centerY() - panel->frame.height / 4;
      },
      5s))
      << "after Reset Window Position: " << (panel ? describe(panel->frame) : "hidden");
  screenshot("reset", nullptr);
}

TEST(TavrelWindows, SettingsAndAboutOpenInFrontOfTheApplicationInUseAndWhollyOnScreen) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;

  // Each window from the panel's general menu, right after typing in mousepad.
  struct Case {
    const char* item;
    const char* title;
  };
  for (const Case& c : {Case{"Settings\u2026", "General"}, Case{"About Tavrel", "About Tavrel"}}) {
    ASSERT_TRUE(activate(mousepad.pid()));
    keys.type("notes ");
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, c.item)) << c.item;
    const auto window = waitInFront(tavrel.pid(), c.title);
    screenshot(c.title, nullptr);
    ASSERT_TRUE(window) << c.title << " is not shown";
    EXPECT_TRUE(inFrontAndOnScreen(*window)) << describe(*window);
  }
}

}  // namespace
