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

// The status bar's item count: background, by which the panel is dragged.
std::optional<Rect> panelGrip(Tavrel& tavrel) {
  for (const std::string& label : tavrel.panel().labels) {
    if (label.size() > 6 && label.substr(label.size() - 6) == " Items")
      return accessibleExtents(tavrel.pid(), label, "label");
  }
  return std::nullopt;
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

  // The panel follows a drag that starts on its background.
  const auto grip = panelGrip(tavrel);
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

// Dragged partly off the screen, the panel is remembered against the edge it crossed and opens
// there, whole, at every showing; dragged above the top it is remembered as no place and opens
// centred. What is stored is where it shows.
TEST(TavrelWindows, ThePanelDraggedPartlyOffTheScreenOpensWhollyOnIt) {
  SampleSession session;
  auto& home = session.home;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  const Rect screen = screenRect();
  std::optional<ShownWindow> panel;
  auto storedX = [&] {
    return storedDouble(home, "QuorCommandPaletteWindow_windowOriginXFraction");
  };
  // Twice: the second showing is given the same remembered place as the first.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    panel = waitForShownWindow(tavrel.pid(), "Tavrel");
    ASSERT_TRUE(panel);
    const auto grip = panelGrip(tavrel);
    ASSERT_TRUE(grip) << describe(tavrel.panel());
    // Its middle 100 pixels past the left edge of the screen.
    const int dx = -(panel->frame.centerX() + 100);
    ASSERT_GE(grip->centerX() + dx, 0);
    const Rect before = panel->frame;
    drag(grip->centerX(), grip->centerY(), grip->centerX() + dx, grip->centerY());
    ASSERT_TRUE(waitUntil(
        [&] {
          panel = shownWindow(tavrel.pid(), "Tavrel");
          return panel && std::abs(panel->frame.x - (before.x + dx)) <= 3;
        },
        5s))
        << "panel " << (panel ? describe(panel->frame) : "gone") << ", before " << describe(before);
    screenshot("dragged-off-" + std::to_string(round), nullptr);
    const Rect dragged = panel->frame;
    keys.press(XK_Escape);
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    // Remembered against the left edge, whole: its middle half its width in.
    const double wantX = (dragged.width / 2.0) / screen.width;
    EXPECT_TRUE(waitUntil([&] { return std::abs(storedX() - wantX) < 0.005; }, 5s))
        << "stored " << storedX() << ", wanted " << wantX;

    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    EXPECT_TRUE(waitUntil(
        [&] {
          panel = shownWindow(tavrel.pid(), "Tavrel");
          return panel && std::abs(panel->frame.x) <= 2 &&
                 std::abs(panel->frame.y - dragged.y) <= 3 && screen.contains(panel->frame);
        },
        5s))
        << "shown again at " << (panel ? describe(panel->frame) : "nowhere") << ", dragged to "
        << describe(dragged);
    screenshot("shown-again-" + std::to_string(round), nullptr);
    keys.press(XK_Escape);
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  }

  // Dragged up until its top is above the screen: no place is remembered, and it opens centred.
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  panel = waitForShownWindow(tavrel.pid(), "Tavrel");
  ASSERT_TRUE(panel);
  const auto grip = panelGrip(tavrel);
  ASSERT_TRUE(grip);
  const int dy = -(panel->frame.y + 60);
  ASSERT_GE(grip->centerY() + dy, 0);
  drag(grip->centerX(), grip->centerY(), grip->centerX() + screen.width / 3, grip->centerY() + dy);
  ASSERT_TRUE(waitUntil(
      [&] {
        panel = shownWindow(tavrel.pid(), "Tavrel");
        return panel && panel->frame.y < 0;
      },
      5s))
      << "panel " << (panel ? describe(panel->frame) : "gone");
  keys.press(XK_Escape);
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  EXPECT_TRUE(waitUntil(
      [&] { return storedDouble(home, "QuorCommandPaletteWindow_windowOriginYFraction") == 0; },
      5s))
      << "stored " << storedSetting(home, "QuorCommandPaletteWindow_windowOriginYFraction");
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  EXPECT_TRUE(waitUntil(
      [&] {
        panel = shownWindow(tavrel.pid(), "Tavrel");
        return panel && std::abs(panel->frame.centerX() - screen.centerX()) <= 2 &&
               screen.contains(panel->frame);
      },
      5s))
      << "shown again at " << (panel ? describe(panel->frame) : "nowhere");
  screenshot("centred-again", nullptr);
  keys.press(XK_Escape);
}

// "Check for Updates…" answers in a box in front of everything, with the keyboard, as About does:
// the panel goes, and a Return typed then is the box's, not a row's pressed in the application.
TEST(TavrelWindows, CheckForUpdatesAnswersInFrontWithTheKeyboard) {
  MousepadSession session;
  auto& mousepad = session.mousepad;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  keys.type("notes");
  ASSERT_TRUE(waitUntil([&] { return editableText(mousepad.pid()) == "notes"; }, 10s));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, "Check for Updates\u2026"))
      << describe(tavrel.panel());
  const auto box = waitInFront(tavrel.pid(), "Software Update");
  screenshot("software-update", nullptr);
  ASSERT_TRUE(box) << "no Software Update box";
  EXPECT_TRUE(inFrontAndOnScreen(*box)) << describe(*box);
  // Its title, "Software Update — Tavrel" in the frame's bold face, and the frame's buttons need
  // about 300 px; a box as wide as its two short lines had the title cut to "Softw…".
  EXPECT_GE(box->frame.width, 300) << describe(*box);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s))) << "the panel stayed up";
  keys.press(XK_Return);
  EXPECT_TRUE(waitUntil([&] { return !shownWindow(tavrel.pid(), "Software Update"); }, 10s))
      << "Return did not reach the box";
  EXPECT_EQ(editableText(mousepad.pid()).value_or(""), "notes");
  EXPECT_TRUE(noGrabHeld());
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
