// A rule added in the Rules pane of a running settings window, against the sample application in
// the private desktop session: the list it stores hides that menu from tavrel-cli.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Internal/RuleEditor/AddRuleView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateEditorView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesSettingsView.h"
#include "Packages/TavrelSettings/Public/SettingsPanes.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

namespace TavrelSettings {
namespace {

// The paths of the menu items tavrel-cli lists (with an optional predicate).
std::vector<std::vector<std::string>> listedPaths(const std::string& predicate = {}) {
  QStringList args{"list"};
  if (!predicate.empty()) args << "-p" << QString::fromStdString(predicate);
  QProcess cli;
  cli.start(TAVREL_CLI_PATH, args);
  // Keep serving events meanwhile: the tool may ask this process's windows over the bus.
  QDeadlineTimer deadline(60000);
  while (!cli.waitForFinished(20) && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(cli.state(), QProcess::NotRunning);
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  std::vector<std::vector<std::string>> paths;
  const auto list = nlohmann::json::parse(cli.readAllStandardOutput().toStdString());
  for (const auto& item : list.at("items")) {
    paths.push_back(item.at("path").get<std::vector<std::string>>());
  }
  return paths;
}

bool listsMenu(const std::vector<std::vector<std::string>>& paths, const std::string& menu) {
  for (const auto& path : paths) {
    if (!path.empty() && path.front() == menu) return true;
  }
  return false;
}

// The stored rules as the application hands them to the engine: any rule excludes.
std::string storedRulesPredicate() {
  std::string joined;
  for (const auto& rule :
       rulesFromDictionaries(platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get())) {
    joined += (joined.empty() ? "(" : " OR (") + rule.predicate + ")";
  }
  return joined;
}

// Runs what the last step posted, deferred deletes included: the editor rebuilds its rows and
// deletes the old ones later, and findChild must not find those.
void flushPostedEvents() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Flushes the posted events until `condition` holds.
bool settle(const std::function<bool()>& condition = [] { return true; }) {
  flushPostedEvents();
  return testsupport::waitUntil(condition, std::chrono::seconds(10), flushPostedEvents);
}

// The window manager gives the keyboard to a newly mapped window, or back to the sample once the
// settings window is gone, a moment later; tavrel-cli reads the application in front.
bool inFront(pid_t pid) {
  auto c = platform::x11::Connection::open();
  const auto window = c ? platform::x11::activeWindow(*c) : std::nullopt;
  return window && platform::x11::windowPid(*c, *window) == pid;
}

TEST(RulesPaneDesktop, ARuleAddedInTheRulesPaneHidesThatMenuFromTheList) {
  static int argc = 1;
  static char name[] = "tavrel-panes-desktop";
  static char* argv[] = {name, nullptr};
  testsupport::AppProcess sample = testsupport::startSampleApp();
  QApplication app(argc, argv);
  platform::QtMainExecutor executor;
  platform::setMainExecutor(&executor);
  ASSERT_TRUE(settle([&] { return inFront(sample.pid()); }));
  const auto before = listedPaths();
  ASSERT_TRUE(listsMenu(before, "Edit"));

  QuorKitPrivate::SettingsWindowController controller;
  controller.setPanes(makeSettingsPanes());
  controller.showWindow();
  controller.selectTab("rules");
  RulesTableView* rules = nullptr;
  settle([&] {
    rules = controller.window()->findChild<RulesTableView*>();
    return rules != nullptr && rules->isVisible();
  });
  ASSERT_NE(rules, nullptr);
  ASSERT_TRUE(rules->isVisible());

  rules->addButton()->click();
  settle([&] { return rules->dialog() != nullptr; });
  AddRuleView* dialog = rules->dialog();
  ASSERT_NE(dialog, nullptr);
  QTest::keyClicks(dialog->descriptionField(), "No Edit menu");
  // The new rule's two rows: drop the second, make the first "Menu Item's path begins with Edit".
  auto removes = dialog->predicateEditor()->findChildren<QToolButton*>("remove");
  ASSERT_EQ(removes.size(), 3);
  removes[2]->click();
  settle();
  auto* key = dialog->predicateEditor()->findChild<QComboBox*>("key");
  key->setCurrentIndex(3);
  emit key->activated(3);
  settle();
  auto* op = dialog->predicateEditor()->findChild<QComboBox*>("operator");
  op->setCurrentIndex(2);
  emit op->activated(2);
  QTest::keyClicks(dialog->predicateEditor()->findChild<QLineEdit*>("value"), "Edit");
  dialog->okButton()->click();
  settle([&] { return rules->dialog() == nullptr; });
  EXPECT_EQ(rules->dialog(), nullptr);

  // The sample application is in front again once the settings window is gone.
  controller.window()->hide();
  ASSERT_TRUE(settle([&] { return inFront(sample.pid()); }));
  const std::string predicate = storedRulesPredicate();
  EXPECT_EQ(predicate, R"((path BEGINSWITH "Edit"))");
  const auto paths = listedPaths(predicate);
  EXPECT_FALSE(listsMenu(paths, "Edit"));
  EXPECT_TRUE(listsMenu(paths, "File"));
  platform::setMainExecutor(nullptr);
}

}  // namespace
}  // namespace TavrelSettings
