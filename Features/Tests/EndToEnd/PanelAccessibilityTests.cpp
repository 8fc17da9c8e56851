// The panel's controls as a screen reader or voice control drives them, through their accessible
// actions and editable text, and from the keyboard alone: the general menu and its items, a query
// set into the search field, and the browsing-mode toggles.

#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Accessible.h"
#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/AtspiRef.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;
using testsupport::AtspiRef;
using testsupport::sample::pressRecordLine;

// --- Tavrel's accessible tree, read and driven as an assistive technology does ---------------

// Waits until the menu item titled `title` shows. The panel's own commands name their keys after
// a tab ("as Outline\tCtrl+O"), the menu's standard items hold them apart.
AtspiRef waitForMenuItem(pid_t pid, const std::string& title) {
  AtspiRef found;
  waitUntil(
      [&] {
        found = findShowing(pid, [&](AtspiAccessible* node) {
          const std::string name = nameOf(node);
          return name.substr(0, name.find('\t')) == title && roleOf(node) == "menu item";
        });
        return found != nullptr;
      },
      10s);
  return found;
}

// Whether `condition` comes to hold within `timeout`; the caller adds what it saw otherwise.
testing::AssertionResult within(std::chrono::milliseconds timeout,
                                const std::function<bool()>& condition) {
  return waitUntil(condition, timeout) ? testing::AssertionSuccess() : testing::AssertionFailure();
}

testing::AssertionResult menuCloses(pid_t pid) {
  auto closed = within(5s, [&] { return !shownPopup(pid).has_value(); });
  if (!closed) screenshot("menu-still-open", nullptr);
  return closed << "the general menu is still open";
}

// --- the general menu ----------------------------------------------------------------------

constexpr const char* kGeneralMenu = "General Menu";

TEST(TavrelPanelAccessibility, TheGeneralMenuOpensThroughItsActionsAndEachItemActsThroughItsOwn) {
  SampleSession session;
  // One by one: lambdas below capture them, and Clang before 16 refuses a structured binding there.
  auto& home = session.home;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  const pid_t pid = tavrel.pid();

  // Which of the button's actions opens the menu, the items on the way (a submenu opens through
  // its item's ShowMenu, the last item acts through its Press), and what the last one does. Quit
  // ends the run.
  struct Case {
    const char* open;
    std::vector<std::string> path;
    std::function<testing::AssertionResult()> done;
  };
  const Case cases[] = {
      {"ShowMenu",
       {"Hide Tavrel"},
       [&] {
         return within(5s, [&] { return hidden(tavrel.panel()); }) << "the panel is still shown";
       }},
      {"Press",
       {"View", "as Outline"},
       [&] {
         return within(5s, [&] { return storedSetting(home, "browsingMode") == "1"; })
                << "browsingMode is " << storedSetting(home, "browsingMode");
       }},
      {"ShowMenu",
       {"Tavrel Help"},
       [&] {
         // No browser in the test session: the message that says so, closed by Return.
         if (!waitInFront(pid, "Tavrel Help")) return testing::AssertionFailure() << "no help";
         keys.press(XK_Return);
         return within(5s, [&] { return !shownWindow(pid, "Tavrel Help"); })
                << "the help message does not close";
       }},
      {"Press",
       {"Settings\u2026"},
       [&] {
         return testing::AssertionResult(waitInFront(pid, "General").has_value())
                << "no Settings window in front";
       }},
      {"ShowMenu",
       {"Quit Tavrel"},
       [&] {
         // Under the sanitizers the exit includes the leak check, whose report of what Qt's
         // accessibility bridge may leak (docs/conventions.md, "LeakSanitizer") costs seconds on
         // a loaded machine: the deadline leaves room for it, and the time is printed.
         const auto start = std::chrono::steady_clock::now();
         auto exited = within(30s, [&] { return !tavrel.running(); });
         std::printf("Tavrel exited %lld ms after Quit\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
         return exited << "Tavrel is still running";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.back());
    // "as Outline" leaves the panel up; the hot key hides it, as it would from any window.
    if (shown(tavrel.panel())) {
      keys.hotKey();
      ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 10s))) << describe(tavrel.panel());
    }
    ASSERT_TRUE(activate(sample.pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    const AtspiRef button = findShowing(pid, kGeneralMenu, "push button");
    ASSERT_TRUE(button) << describe(tavrel.panel());
    ASSERT_TRUE(doAction(button.get(), c.open));
    ASSERT_TRUE(waitUntil([&] { return shownPopup(pid).has_value(); }, 5s))
        << c.open << " did not open the menu";
    // The items are on the tree below the button, where a screen reader in the panel finds them.
    for (std::size_t i = 0; i < c.path.size(); ++i) {
      const AtspiRef item = waitForMenuItem(pid, c.path[i]);
      ASSERT_TRUE(item) << "menu items shown:" << showingNames(pid, "menu item");
      const bool last = i + 1 == c.path.size();
      if (last) screenshot("menu-by-" + std::string(c.open) + "-" + c.path[i], nullptr);
      ASSERT_TRUE(doAction(item.get(), last ? "Press" : "ShowMenu"));
    }
    // As after a click: the menu closes and nothing holds the input.
    EXPECT_TRUE(menuCloses(pid));
    EXPECT_TRUE(c.done());
    if (tavrel.running()) {
      EXPECT_TRUE(noGrabHeld());
    }
  }
}

TEST(TavrelPanelAccessibility, TheGeneralMenuIsReachedOpenedAndUsedFromTheKeyboard) {
  SampleSession session;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));

  // Tab goes from control to control until the button has the keyboard.
  const std::string button = std::string("push button \"") + kGeneralMenu + "\"";
  constexpr int kMostTabs = 8;
  ASSERT_TRUE(tabUntilFocused(pid, keys, button, kMostTabs)) << "\n" << describe(tavrel.panel());

  keys.press(XK_space);
  ASSERT_TRUE(waitUntil([&] { return shownPopup(pid).has_value(); }, 5s))
      << "Space did not open the menu";
  ASSERT_TRUE(waitForMenuItem(pid, "Tavrel Help"))
      << "menu items shown:" << showingNames(pid, "menu item");
  screenshot("menu-by-keyboard", nullptr);
  // From the bottom: Quit, then Help.
  keys.press(XK_Up);
  keys.press(XK_Up);
  keys.press(XK_Return);
  EXPECT_TRUE(menuCloses(pid));
  ASSERT_TRUE(waitInFront(pid, "Tavrel Help")) << "Help was not chosen";
  keys.press(XK_Return);
  EXPECT_TRUE(waitUntil([&] { return !shownWindow(pid, "Tavrel Help"); }, 5s));
}

// --- the search field ----------------------------------------------------------------------

TEST(TavrelPanelAccessibility, TextSetIntoTheSearchFieldFiltersTheRowsAndReturnPressesTheFirst) {
  SampleSession session;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  const AtspiRef field = findShowing(
      tavrel.pid(), [](AtspiAccessible* node) { return hasState(node, ATSPI_STATE_EDITABLE); });
  ASSERT_TRUE(field) << describe(tavrel.panel());
  const std::unique_ptr<AtspiEditableText, testsupport::GObjectUnref> editable(
      atspi_accessible_get_editable_text_iface(field.get()));
  ASSERT_TRUE(editable);

  // Set whole, as voice control and a screen reader's edit do, then added to, as dictation does.
  GError* error = nullptr;
  EXPECT_TRUE(atspi_editable_text_set_text_contents(editable.get(), "zoom", &error));
  g_clear_error(&error);
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "zoom" && p.hasRow("Zoom In"); });
  screenshot("set-zoom", &panel);
  EXPECT_TRUE(panel.hasRow("Zoom Out")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Tools")) << "the rows are not filtered\n" << describe(panel);

  EXPECT_TRUE(atspi_editable_text_insert_text(editable.get(), 4, " out", 4, &error));
  g_clear_error(&error);
  panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "zoom out" && firstResult(p) == "Zoom Out"; });
  screenshot("inserted-out", &panel);
  ASSERT_EQ(firstResult(panel), "Zoom Out") << describe(panel);

  keys.press(XK_Return);
  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  ASSERT_EQ(presses.size(), 1u) << describe(tavrel.panel());
  EXPECT_EQ(presses[0], pressRecordLine({"View", "Zoom Out"}));
}

// --- the browsing-mode picker --------------------------------------------------------------

TEST(TavrelPanelAccessibility, TheBrowsingModeTogglesSwitchTheRowsAndAreStoredThroughTheirAction) {
  SampleSession session;
  auto& home = session.home;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  // With a query the first row names the mode: "Search" above the list, "Filtering" above the
  // outline.
  keys.type("zoom");
  ASSERT_TRUE(
      tavrel
          .waitForPanel([](const PanelView& p) { return !p.rows.empty() && p.rows[0] == "Search"; })
          .shown);

  struct Case {
    const char* toggle;
    const char* other;
    const char* header;
    const char* stored;
  };
  for (const Case& c : {Case{"as Outline", "as List", "Filtering", "1"},
                        Case{"as List", "as Outline", "Search", "0"}}) {
    SCOPED_TRACE(c.toggle);
    const AtspiRef toggle = findShowing(pid, c.toggle, "check box");
    ASSERT_TRUE(toggle) << describe(tavrel.panel());
    ASSERT_TRUE(doAction(toggle.get(), "Toggle"));
    const PanelView panel = tavrel.waitForPanel(
        [&](const PanelView& p) { return !p.rows.empty() && p.rows[0] == c.header; });
    screenshot(std::string("toggled-") + c.toggle, &panel);
    EXPECT_TRUE(!panel.rows.empty() && panel.rows[0] == c.header) << describe(panel);
    EXPECT_TRUE(waitUntil([&] { return storedSetting(home, "browsingMode") == c.stored; }, 5s))
        << "browsingMode is " << storedSetting(home, "browsingMode");
    // Each toggle reads what the rows show.
    const AtspiRef on = findShowing(pid, c.toggle, "check box");
    const AtspiRef off = findShowing(pid, c.other, "check box");
    ASSERT_TRUE(on && off);
    EXPECT_TRUE(hasState(on.get(), ATSPI_STATE_CHECKED));
    EXPECT_FALSE(hasState(off.get(), ATSPI_STATE_CHECKED));
  }
}

}  // namespace
