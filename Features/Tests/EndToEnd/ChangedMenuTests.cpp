// A menu the application changes while the panel is open (a recent-file list, when another
// program saves a file): Return presses the chosen row's item where it now is, or says that it is
// gone; never the item that took its place.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/AtspiRef.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;
using testsupport::waitUntil;
using testsupport::sample::pressRecordLine;

// The row of File > Open Recent > notes.txt in the panel.
const std::string kNotesRow = "Open \u2022 Recent \u203A notes.txt";

// The entries of a menu-bar entry or submenu entry: GTK holds them itself, Qt in its one popup
// menu.
std::vector<testsupport::AtspiRef> entriesOf(AtspiAccessible* item, GError** error) {
  std::vector<testsupport::AtspiRef> entries;
  const int count = atspi_accessible_get_child_count(item, error);
  for (int i = 0; i < count && *error == nullptr; ++i)
    entries.emplace_back(atspi_accessible_get_child_at_index(item, i, error));
  if (entries.size() == 1 && entries.front() &&
      atspi_accessible_get_role(entries.front().get(), error) == ATSPI_ROLE_POPUP_MENU) {
    testsupport::AtspiRef menu = std::move(entries.front());
    return entriesOf(menu.get(), error);
  }
  return entries;
}

// The files File > Open Recent of the sample lists now, read past libatspi's cache.
std::vector<std::string> recentFiles(pid_t pid) {
  std::vector<std::string> files;
  testsupport::AtspiRef bar = testsupport::findMenuBarOfPid(pid);
  if (!bar) return files;
  atspi_accessible_clear_cache(bar.get());
  GError* error = nullptr;
  testsupport::AtspiRef file(atspi_accessible_get_child_at_index(bar.get(), 0, &error));
  if (file) {
    for (auto& entry : entriesOf(file.get(), &error)) {
      if (!entry || error != nullptr ||
          testsupport::takeString(atspi_accessible_get_name(entry.get(), &error)) != "Open\nRecent")
        continue;
      for (auto& item : entriesOf(entry.get(), &error)) {
        if (!item || error != nullptr ||
            atspi_accessible_get_role(item.get(), &error) == ATSPI_ROLE_SEPARATOR)
          break;
        files.push_back(testsupport::takeString(atspi_accessible_get_name(item.get(), &error)));
      }
      break;
    }
  }
  g_clear_error(&error);
  return files;
}

// Sends `signal` to the sample and waits until its recent files are `files`.
testing::AssertionResult changeRecentFiles(const testsupport::AppProcess& sample, int signal,
                                           const std::vector<std::string>& files) {
  if (::kill(sample.pid(), signal) != 0) return testing::AssertionFailure() << "kill failed";
  std::vector<std::string> now;
  if (waitUntil(
          [&] {
            now = recentFiles(sample.pid());
            return now == files;
          },
          10s, 50ms)) {
    return testing::AssertionSuccess();
  }
  std::string shown;
  for (const auto& f : now) shown += " \"" + f + "\"";
  return testing::AssertionFailure() << "the recent files stayed" << shown;
}

// Shows the panel over the sample and types `query` until `title` is the first result.
PanelView chooseFirstResult(Tavrel& tavrel, Keyboard& keys, const std::string& query,
                            const std::string& title) {
  PanelView panel = showPanel(tavrel, keys);
  if (!shown(panel)) return panel;
  keys.type(query);
  return tavrel.waitForPanel(
      [&](const PanelView& p) { return p.shown && firstResult(p) == title; });
}

struct Sample {
  const char* name;
  testsupport::AppProcess (*start)(const testsupport::LaunchOptions&);
};

testsupport::AppProcess startQtSample(const testsupport::LaunchOptions& options) {
  return testsupport::startSampleApp(options);
}

class TavrelChangedMenus : public testing::TestWithParam<Sample> {};

TEST_P(TavrelChangedMenus, ReturnAfterTheMenuChangedPressesTheChosenItemOrSaysItIsGone) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  testsupport::LaunchOptions options;
  options.arguments = {"--recent-on-signal"};
  testsupport::AppProcess sample = GetParam().start(options);
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));

  // notes.txt chosen; then a new file goes first, and the row's old place shows new-1.txt.
  PanelView panel = chooseFirstResult(tavrel, keys, "notes", kNotesRow);
  screenshot("chose-notes", &panel);
  ASSERT_EQ(firstResult(panel), kNotesRow) << describe(panel);
  ASSERT_TRUE(changeRecentFiles(sample, SIGUSR1, {"new-1.txt", "notes.txt", "todo.md"}));
  panel = tavrel.panel();
  screenshot("menu-changed-under-the-panel", &panel);
  keys.press(XK_Return);
  EXPECT_EQ(testsupport::waitForPressRecord(sample.pressLog(), 1, 10s),
            std::vector<std::string>{pressRecordLine({"File", "Open\nRecent", "notes.txt"})});
  panel = tavrel.waitForPanel(hidden, 5s);
  EXPECT_FALSE(panel.shown) << describe(panel);
  ASSERT_TRUE(waitForActive(sample.pid(), 5s));

  // notes.txt chosen again; then it leaves the list, and todo.md moves up past its place.
  panel = chooseFirstResult(tavrel, keys, "notes", kNotesRow);
  ASSERT_EQ(firstResult(panel), kNotesRow) << describe(panel);
  ASSERT_TRUE(changeRecentFiles(sample, SIGUSR2, {"notes.txt", "todo.md"}));
  ASSERT_TRUE(changeRecentFiles(sample, SIGUSR2, {"todo.md"}));
  keys.press(XK_Return);
  ASSERT_TRUE(waitUntil([&] { return !notifications.shown().empty(); }, 10s))
      << "the press that could not be made passed silently";
  panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-return-on-a-gone-item", &panel);
  const auto notification = notifications.shown().front();
  EXPECT_EQ(notification.summary, "Error");
  EXPECT_EQ(notification.body,
            "The app changed its menus: \u201Cnotes.txt\u201D is no longer in File \u203A Open "
            "\u2022 Recent. Nothing was clicked.");
  EXPECT_EQ(testsupport::readPressRecord(sample.pressLog()).size(), 1u) << "another item pressed";
  EXPECT_TRUE(sample.running());
}

// A list that numbers its files ("1.  notes.txt"): a file that comes in above the chosen one moves
// its number on, and Return presses it under its new number.
TEST(TavrelChangedMenusNumbered, AFileWhoseNumberMovedOnIsPressedWhereItNowIs) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  testsupport::LaunchOptions options;
  options.arguments = {"--recent-on-signal", "--numbered-recent"};
  testsupport::AppProcess sample = testsupport::startSampleAppGtk(options);
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(waitUntil([&] { return recentFiles(sample.pid()).size() == 2; }, 10s));
  ASSERT_EQ(recentFiles(sample.pid()), (std::vector<std::string>{"1.  notes.txt", "2.  todo.md"}));

  const std::string row = "Open \u2022 Recent \u203A 1.  notes.txt";
  PanelView panel = chooseFirstResult(tavrel, keys, "notes", row);
  ASSERT_EQ(firstResult(panel), row) << describe(panel);
  ASSERT_TRUE(
      changeRecentFiles(sample, SIGUSR1, {"1.  new-1.txt", "2.  notes.txt", "3.  todo.md"}));
  keys.press(XK_Return);
  EXPECT_EQ(testsupport::waitForPressRecord(sample.pressLog(), 1, 10s),
            std::vector<std::string>{pressRecordLine({"File", "Open\nRecent", "2.  notes.txt"})});
  panel = tavrel.waitForPanel(hidden, 5s);
  EXPECT_FALSE(panel.shown) << describe(panel);
  EXPECT_TRUE(notifications.shown().empty()) << notifications.shown().front().body;
  EXPECT_TRUE(sample.running());
}

INSTANTIATE_TEST_SUITE_P(Samples, TavrelChangedMenus,
                         testing::Values(Sample{"Gtk", &testsupport::startSampleAppGtk},
                                         Sample{"Qt", &startQtSample}),
                         [](const testing::TestParamInfo<Sample>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
