// "Disable in Apps…" as a user meets it: the installed applications by name and icon, and the one
// chosen listed and stored by its identifier.

#include <gtest/gtest.h>

#include <algorithm>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(TavrelDisabledApps, AddingAnApplicationPicksItByNameFromTheInstalledOnes) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(showPanel(tavrel, keys).shown);
  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, "Settings\u2026"));
  ASSERT_TRUE(waitInFront(pid, "General"));
  ASSERT_TRUE(clickAccessible(pid, "Disable in Apps\u2026", "push button"));
  ASSERT_TRUE(waitUntil([&] { return clickAccessible(pid, "Add", "push button"); }, 5s));

  // The applications by their names, not their entry files.
  ASSERT_TRUE(waitInFront(pid, "Applications")) << tavrel.panel().dump;
  std::vector<std::string> listed;
  ASSERT_TRUE(
      waitUntil([&] { return has(listed = accessibleNames(pid, "list item"), "Mousepad"); }, 5s))
      << ::testing::PrintToString(listed);
  EXPECT_FALSE(has(listed, "org.xfce.mousepad.desktop"));
  screenshot("applications", nullptr);
  ASSERT_TRUE(clickAccessible(pid, "Mousepad", "list item"));
  ASSERT_TRUE(clickAccessible(pid, "Choose", "push button"));

  // Listed by name, stored by identifier.
  EXPECT_TRUE(waitUntil(
      [&] {
        return storedSetting(home, "globalShortcutExcludedApps") == R"(["org.xfce.mousepad"])";
      },
      5s))
      << storedSetting(home, "globalShortcutExcludedApps");
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto rows = accessibleNames(pid, "table cell");
        return has(rows, "Mousepad");
      },
      5s))
      << tavrel.panel().dump;
  screenshot("disabled-in", nullptr);
}

}  // namespace
