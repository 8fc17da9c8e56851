/*
 * Exercises the rule table as real widgets: the model's drag data, the buttons and the add dialog.
 * Each view gets its own store, fed from the defaults and running on the fixture's manual
 * executor. Input goes in through the model or the controls, and the result is read from the
 * stored rules, the model and the enabled state of the buttons. No test runs the executor by hand,
 * so every effect checked here has to happen within the click or drop itself.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Internal/RuleEditor/AddRuleView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesSettingsView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesTableModel.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "TestSupport/AccessibleChange.h"

namespace TavrelSettings {
namespace {

using Feature = MenuBarRulesTableFeature;

// The id uses the number padded to twelve digits. No condition is passed, so make supplies its
// own.
MenuBarRule rule(int n, std::string description) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", n);
  return *MenuBarRule::make(id, std::move(description));
}

// Goes through the decoder, so only entries that form rules are listed.
std::vector<std::string> storedDescriptions() {
  std::vector<std::string> out;
  for (const auto& r :
       rulesFromDictionaries(platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get())) {
    out.push_back(r.description);
  }
  return out;
}

class RulesView : public settingstests::DefaultsTest {
 protected:
  // The application object is created before any widget. The executor is installed only if no
  // other is set, so one installed elsewhere is kept.
  void SetUp() override {
    settingstests::DefaultsTest::SetUp();
    settingstests::app();
    if (!platform::isMainExecutorSet()) platform::setMainExecutor(&executor);
  }
  // The executor is a member of this fixture, so the global pointer to it must be cleared before
  // the fixture dies. An executor set by someone else is left alone.
  void TearDown() override {
    if (&platform::mainExecutor() == &executor) platform::setMainExecutor(nullptr);
    settingstests::DefaultsTest::TearDown();
  }
  // Stores the rules before the view is built, so that the view has them as rows by the time it is
  // returned. Passing an empty list also wipes what was stored.
  std::unique_ptr<RulesTableView> make(std::vector<MenuBarRule> rules) {
    platform::Shared<RuleDictionaries>(menuBarRulesSetting()).set(dictionariesFromRules(rules));
    platform::StoreOptions options;
    options.executor = &executor;
    options.dependencies = [](platform::DependencyValues& v) {
      v.set<platform::UUIDGenerator>(platform::UUIDGenerator::incrementing());
    };
    auto view = std::make_unique<RulesTableView>(
        RulesTableStore(Feature::State{}, &Feature::reduce, options));
    view->resize(480, 270);
    view->show();
    return view;
  }
  // Belongs to the fixture rather than to make, so it outlives the views that the tests hold as
  // locals.
  platform::ManualExecutor executor;
};

// Dragging rows and dropping the drag's own data back reorders through the feature; the model
// stays consistent throughout (the tester checks every signal).
TEST_F(RulesView, DragAndDropThroughTheModelsMimeData) {
  auto view = make({rule(1, "A"), rule(2, "B"), rule(3, "C")});
  RulesTableModel* model = view->model();
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
  ASSERT_EQ(model->rowCount(), 3);

  // The caller owns the mime data, hence the unique_ptr here and below.
  std::unique_ptr<QMimeData> first(model->mimeData({model->index(0, 0)}));
  ASSERT_TRUE(first);
  // Outside the pane the drag is the rule's own JSON text.
  EXPECT_EQ(first->text().toStdString(), rule(1, "A").dragText());
  // Row 2 is the gap between B and C as shown before the drop, so A ends up between them.
  model->dropMimeData(first.get(), Qt::MoveAction, 2, 0, {});
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), QString("A"));

  // The rows now read B, A, C, and the indexes name C before B. The drop still yields B, C, A:
  // dragged rows keep their list order, not the order of the indexes.
  std::unique_ptr<QMimeData> two(model->mimeData({model->index(2, 0), model->index(0, 0)}));
  model->dropMimeData(two.get(), Qt::MoveAction, 0, 0, {});
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"B", "C", "A"}));
  // A drop on a row goes before it; one below the rows appends.
  std::unique_ptr<QMimeData> b(model->mimeData({model->index(0, 0)}));
  // Row -1 with an invalid parent is how Qt reports a drop that hit no row, so B goes to the end.
  model->dropMimeData(b.get(), Qt::MoveAction, -1, 0, {});
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"C", "A", "B"}));

  // Text from elsewhere: a rule's JSON with a new id is added where it is dropped...
  QMimeData outside;
  // Carries plain text only, as a drag from another program would. Id 7 is not in the list, so the
  // rule is added rather than moved.
  outside.setText(QString::fromStdString(rule(7, "Outside").dragText()));
  ASSERT_TRUE(model->canDropMimeData(&outside, Qt::CopyAction, 1, 0, {}));
  model->dropMimeData(&outside, Qt::CopyAction, 1, 0, {});
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"C", "Outside", "A", "B"}));
  // ...and text that is no rule is refused with a message, the rules untouched.
  QMimeData junk;
  junk.setText("hello there");
  model->dropMimeData(&junk, Qt::CopyAction, 0, 0, {});
  EXPECT_EQ(storedDescriptions().size(), 4u);
  ASSERT_NE(view->dropErrorBox(), nullptr);
  EXPECT_FALSE(view->dropErrorBox()->text().isEmpty());
}

TEST_F(RulesView, ControlsFollowTheSelectionAndAddOpensTheDialog) {
  auto view = make({});
  EXPECT_EQ(view->model()->rowCount(), 0);
  EXPECT_TRUE(view->addButton()->isEnabled());
  EXPECT_FALSE(view->removeButton()->isEnabled());
  EXPECT_FALSE(view->editAction()->isEnabled());
  EXPECT_FALSE(view->duplicateAction()->isEnabled());

  view->addButton()->click();
  AddRuleView* dialog = view->dialog();
  ASSERT_NE(dialog, nullptr);
  // An empty description keeps OK disabled; the state follows each edit of the field.
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  QTest::keyClicks(dialog->descriptionField(), " ");
  EXPECT_TRUE(dialog->okButton()->isEnabled());  // spaces count
  dialog->descriptionField()->clear();
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  dialog->cancelButton()->click();
  // The dialog pointer becomes null once the dialog closes, so it has to be fetched again after
  // each click on Add.
  EXPECT_EQ(view->dialog(), nullptr);
  EXPECT_TRUE(storedDescriptions().empty());

  view->addButton()->click();
  QTest::keyClicks(view->dialog()->descriptionField(), "Mail");
  view->dialog()->okButton()->click();
  EXPECT_EQ(view->dialog(), nullptr);
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"Mail"}));
  ASSERT_EQ(view->model()->rowCount(), 1);

  // Selects the whole row, replacing any earlier selection; the buttons react to this as they
  // would to a click.
  view->table()->selectionModel()->select(
      view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_TRUE(view->removeButton()->isEnabled());
  EXPECT_TRUE(view->editAction()->isEnabled());
  view->removeButton()->click();
  // Deleting clears the selection, which disables the button again although it was just used.
  EXPECT_FALSE(view->removeButton()->isEnabled());
  EXPECT_TRUE(storedDescriptions().empty());

  // Set over the accessibility bus (voice control), not typed: stored all the same.
  view->addButton()->click();
  testsupport::replaceTextAccessibly(view->dialog()->descriptionField(), "Notes");
  EXPECT_TRUE(view->dialog()->okButton()->isEnabled());
  view->dialog()->okButton()->click();
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"Notes"}));
}

}  // namespace
}  // namespace TavrelSettings
