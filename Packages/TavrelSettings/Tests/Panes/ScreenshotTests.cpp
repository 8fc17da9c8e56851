/*
 * Puts the settings panes on screen one after another and saves a picture of each, along with two
 * states of the rule dialog and two of the general view. The defaults are filled first with valid
 * and invalid rules so that the pictures show both. Each picture waits until its window is
 * exposed.
 */
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Internal/GeneralExtras/GeneralSettingsLeadingView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesSettingsView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesTableModel.h"
#include "Packages/TavrelSettings/Public/SettingsPanes.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "TestSupport/QtWait.h"

namespace TavrelSettings {
namespace {

// Not a check, so off in test runs: with TAVREL_SETTINGS_SCREENSHOT set (under a real X display)
// and --gtest_also_run_disabled_tests, shows each pane in a window and saves what the screen
// shows, one picture per pane.
class PanesScreenshot : public settingstests::DefaultsTest {};

// The DISABLED_ prefix makes GoogleTest leave this out unless disabled tests are asked for.
// Without a target path it skips itself as well.
TEST_F(PanesScreenshot, DISABLED_EachPane) {
  const char* target = settingstests::screenshotPath();
  if (target == nullptr) GTEST_SKIP() << "TAVREL_SETTINGS_SCREENSHOT not set";
  settingstests::app();
  RuleDictionaries rules = dictionariesFromRules(
      {*MenuBarRule::make("00000000-0000-0000-0000-000000000001", "Mail",
                          R"(appName == "Mail" AND (title BEGINSWITH "Debug" OR depth > 2))"),
       *MenuBarRule::make("00000000-0000-0000-0000-000000000002", "Odd one",
                          R"(title CONTAINS[c] "beta")"),
       *MenuBarRule::make("00000000-0000-0000-0000-000000000003", "Condition that does not parse",
                          "title ===")});
  // Has neither id nor condition, so it cannot be decoded into a rule.
  rules.push_back(MenuBarRule::Dictionary{{"description", "Broken"}});
  // Its index is a number, and it lacks an id and a condition; such an entry has to be parsed from
  // JSON because a dictionary of texts cannot hold it.
  rules.push_back(
      nlohmann::json::parse(R"({"description":"With a number","index":3})").get<StoredRuleEntry>());
  platform::Shared<RuleDictionaries>(menuBarRulesSetting()).set(rules);
  const QString path = QString::fromLocal8Bit(target);
  // The name replaces ".png" in a copy of the target path: "out.png" with "-general.png" gives
  // "out-general.png". The target must contain ".png", or all pictures get the same name.
  auto save = [&](QWidget& w, const char* name) {
    testsupport::waitUntilDispatching(
        [&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); });
    QCoreApplication::processEvents();  // the paint that follows the exposure
    // Window 0 means the whole screen, so a dialog above the pane is in the picture too.
    EXPECT_TRUE(w.screen()->grabWindow(0).save(QString(path).replace(".png", name)));
  };

  auto panes = makeSettingsPanes();
  for (auto& pane : panes) {
    QWidget* page = pane.viewController;
    page->setWindowTitle(QString::fromStdString(pane.label));
    page->move(40, 40);
    page->show();
    save(*page, ("-" + pane.identifier + ".png").c_str());
    // Opens the dialog for the first two rules in turn, cancelling each so that the stored rules
    // stay unchanged.
    if (pane.identifier == "rules") {
      auto* view = page->findChild<RulesTableView*>();
      view->table()->selectionModel()->select(
          view->model()->index(0, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      view->editAction()->trigger();
      save(*page, "-rule-dialog.png");
      view->dialog()->cancelButton()->click();
      view->table()->selectionModel()->select(
          view->model()->index(1, 0),
          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      view->editAction()->trigger();
      save(*page, "-rule-fallback.png");
      view->dialog()->cancelButton()->click();
    }
    // Hidden so that it does not cover the next window in a picture of the whole screen.
    page->hide();
  }
  GeneralSettingsLeadingView general;
  general.resize(480, 200);
  general.move(40, 40);
  general.show();
  save(general, "-general.png");
  general.disableInAppsButton()->click();
  save(general, "-disabled-apps.png");
  // The pages were given no parent here, so the test deletes them.
  for (auto& pane : panes) delete pane.viewController.data();
}

}  // namespace
}  // namespace TavrelSettings
