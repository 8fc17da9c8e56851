// What Tavrel says when something cannot be done: a long diagnosis in the panel is read whole, and
// a command that this desktop cannot carry out (no browser, no file manager in the test session)
// tells the user so rather than doing nothing.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr const char* kOffTheBus = "This app is not on the accessibility bus";

std::string rowStartingWith(const PanelView& panel, const std::string& prefix) {
  for (const auto& row : panel.rows) {
    if (row.rfind(prefix, 0) == 0) return row;
  }
  return {};
}

TEST(TavrelMessages, ALongDiagnosisWrapsInTheErrorRowInsteadOfBeingCut) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions offTheBus;
  offTheBus.environment = {{"NO_AT_BRIDGE", "1"}};
  offTheBus.appearTimeout = 0s;
  auto mousepad = testsupport::startMousepad(offTheBus);
  // Its window first, so that it cannot take the focus from the sample later.
  ASSERT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled"));
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;

  // A row of one line, for comparison.
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(showPanel(tavrel, keys).shown);
  std::optional<Rect> row;
  ASSERT_TRUE(waitUntil(
      [&] { return (row = accessibleExtents(tavrel.pid(), "File", "table cell")).has_value(); },
      5s))
      << describe(tavrel.panel());
  keys.press(XK_Escape);
  // The panel hands the keyboard back to the sample as it hides: only then is the switch to
  // mousepad the user's last word.
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  ASSERT_TRUE(waitForActive(sample.pid(), 5s));

  ASSERT_TRUE(activate(mousepad.pid()));
  keys.hotKey();
  const PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return !rowStartingWith(p, kOffTheBus).empty(); }, 20s);
  screenshot("diagnosis", &panel);
  const std::string diagnosis = rowStartingWith(panel, kOffTheBus);
  ASSERT_FALSE(diagnosis.empty()) << describe(panel);
  const auto error = accessibleExtents(tavrel.pid(), diagnosis, "table cell");
  ASSERT_TRUE(error) << describe(panel);
  // Wrapped over more lines than a menu row holds (cut in the middle, it was one row high).
  EXPECT_GT(error->height, row->height)
      << "the error row is " << describe(*error) << ", a menu row " << describe(*row);
}

TEST(TavrelMessages, ACommandThisDesktopCannotCarryOutSaysWhy) {
  TavrelHome home;
  home.store();
  const fs::path folder = home.scriptsFolder("org.xfce.mousepad");
  fs::create_directories(folder);
  std::ofstream(folder / "Stamp Note.sh") << "#!/bin/sh\n";
  fs::permissions(folder / "Stamp Note.sh", fs::perms::owner_all);
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(activate(mousepad.pid()));

  auto openSettingsAt = [&](const std::string& pane) {
    return showPanel(tavrel, keys).shown && chooseFromGeneralMenu(tavrel, keys, "Settings\u2026") &&
           waitInFront(pid, "General").has_value() &&
           waitUntil([&] { return clickAccessible(pid, pane, "check box"); }, 5s);
  };
  struct Case {
    const char* what;
    std::function<bool()> trigger;
    const char* title;
    const char* says;
  };
  const Case cases[] = {
      {"Tavrel Help",
       [&] {
         return showPanel(tavrel, keys).shown && chooseFromGeneralMenu(tavrel, keys, "Tavrel Help");
       },
       "Tavrel Help", "no application that opens https://"},
      {"the Rules pane's help button",
       [&] { return openSettingsAt("Rules") && clickAccessible(pid, "Help", "push button"); },
       "Help", "no application that opens https://"},
      {"Open Scripts Folder",
       [&] {
         return clickAccessible(pid, "Scripts", "check box") &&
                chooseFromButtonMenu(pid, keys, "Actions", -1);
       },
       "Open Scripts Folder", "no file manager to open"},
      {"Reveal in File Manager",
       [&] {
         return waitUntil([&] { return clickAccessible(pid, "Stamp Note", "table cell"); }, 5s) &&
                chooseFromButtonMenu(pid, keys, "Actions", 2);
       },
       "Reveal in File Manager", "no file manager to show"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.trigger()) << c.what << " could not be chosen\n" << tavrel.panel().dump;
    const auto message = waitInFront(pid, c.title);
    screenshot(c.what, nullptr);
    ASSERT_TRUE(message) << c.what << ": no message\n" << tavrel.panel().dump;
    const auto labels = accessibleNames(pid, "label");
    EXPECT_TRUE(
        std::any_of(labels.begin(), labels.end(),
                    [&](const std::string& l) { return l.find(c.says) != std::string::npos; }))
        << c.what << "\n"
        << tavrel.panel().dump;
    keys.press(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return !shownWindow(pid, c.title).has_value(); }, 5s))
        << c.what << ": the message does not close";
  }
}

}  // namespace
