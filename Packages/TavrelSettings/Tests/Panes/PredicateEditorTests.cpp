#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateEditorView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateRows.h"
#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "TestSupport/AccessibleChange.h"

namespace TavrelSettings {
namespace {

using platform::PredicateKeyPath;
using platform::PredicateOperator;

std::string canonical(const std::string& text) {
  auto parsed = platform::parsePredicate(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? platform::formatPredicate(parsed.value()) : "";
}

// Every operator of both templates on every key, and every compound, read into rows and written
// back as the same predicate.
TEST(PredicateRows, EveryOperatorAndCompoundRoundTrips) {
  std::vector<std::string> texts;
  for (const auto* keys : {&stringKeyChoices(), &integerKeyChoices()}) {
    for (const auto& key : *keys) {
      for (const auto& op : operatorChoices(key.key)) {
        const bool numeric = platform::isNumericKeyPath(key.key);
        texts.push_back(std::string(platform::keyPathName(key.key)) + " " +
                        std::string(platform::operatorSymbol(op.op)) +
                        (numeric ? " -12" : R"( "Sa\"ve*")"));
      }
    }
  }
  EXPECT_EQ(texts.size(), 4u * 7u + 2u * 6u);
  for (const std::string& extra : std::vector<std::string>{
           std::string(kDefaultRulePredicate),
           R"(title == "a" AND path CONTAINS "b")",
           R"(NOT title == "a")",
           R"(NOT (title == "a" OR depth > 2))",
           R"((appName == "Mail" OR appName == "Notes") AND NOT index <= 3)",
           R"(title = "x" OR title <> "y")",
           R"(title == "")",
       }) {
    texts.push_back(extra);
  }
  for (const auto& text : texts) {
    auto rows = rowsFromFormat(text);
    ASSERT_TRUE(std::holds_alternative<PredicateRow>(rows)) << text;
    EXPECT_EQ(formatRows(std::get<PredicateRow>(rows)), canonical(text)) << text;
  }
}

TEST(PredicateRows, TheDefaultPredicateOpensAsAnyOfTwoTextRows) {
  auto rows = rowsFromFormat(kDefaultRulePredicate);
  ASSERT_TRUE(std::holds_alternative<PredicateRow>(rows));
  EXPECT_EQ(std::get<PredicateRow>(rows),
            PredicateRow::group(PredicateRow::Compound::any,
                                {PredicateRow::comparison(PredicateKeyPath::appName,
                                                          PredicateOperator::equalTo, ""),
                                 PredicateRow::comparison(PredicateKeyPath::bundleIdentifier,
                                                          PredicateOperator::equalTo, "")}));
}

// What the rows cannot show is refused with a reason and the stored text kept as it was.
TEST(PredicateRows, RefusesWhatTheRowsCannotShow) {
  for (const std::string text : {
           R"(title CONTAINS[c] "x")",
           R"(title ==[d] "x")",
           R"(title < "b")",
           R"(index == 1.5)",
           R"("x" == title)",
           R"(title == path)",
           "TRUEPREDICATE",
           R"(title == "a" AND FALSEPREDICATE)",
           R"(title === "a")",
           R"(color == "red")",
           "",
       }) {
    auto rows = rowsFromFormat(text);
    ASSERT_TRUE(std::holds_alternative<UnshownPredicate>(rows)) << text;
    EXPECT_EQ(std::get<UnshownPredicate>(rows).text, text);
    EXPECT_FALSE(std::get<UnshownPredicate>(rows).reason.empty()) << text;
  }
}

class PredicateEditor : public ::testing::Test {
 protected:
  void SetUp() override { settingstests::app(); }
  std::vector<std::string> reports;
  std::unique_ptr<PredicateEditorView> make(const std::string& text) {
    auto editor = std::make_unique<PredicateEditorView>(text);
    editor->onChange = [this](const std::string& t) { reports.push_back(t); };
    return editor;
  }
  template <class W>
  static QList<W*> live(QWidget* root, const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return root->findChildren<W*>(name);
  }
};

TEST_F(PredicateEditor, ReportsTheWholePredicateOnEveryChange) {
  auto editor = make(std::string(kDefaultRulePredicate));
  auto keys = live<QComboBox>(editor.get(), "key");
  ASSERT_EQ(keys.size(), 2);
  EXPECT_EQ(keys[0]->count(), 4);
  EXPECT_EQ(keys[0]->itemText(0), QString::fromUtf8("Application\u2019s name"));
  auto ops = live<QComboBox>(editor.get(), "operator");
  ops[1]->setCurrentIndex(2);
  emit ops[1]->activated(2);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back(), R"(appName == "" OR bundleIdentifier BEGINSWITH "")");

  auto values = live<QLineEdit>(editor.get(), "value");
  QTest::keyClicks(values[0], "Ma");
  EXPECT_EQ(reports.back(), R"(appName == "Ma" OR bundleIdentifier BEGINSWITH "")");
  // Set over the accessibility bus (voice control), not typed: reported all the same.
  testsupport::replaceTextAccessibly(values[1], "org.");
  EXPECT_EQ(reports.back(), R"(appName == "Ma" OR bundleIdentifier BEGINSWITH "org.")");

  auto numeric = std::make_unique<PredicateEditorView>("index > 2");
  auto numericKeys = live<QComboBox>(numeric.get(), "key");
  ASSERT_EQ(numericKeys.size(), 1);
  EXPECT_EQ(numericKeys[0]->count(), 2);
  for (const auto& report : reports) {
    EXPECT_EQ(report.find("[c"), std::string::npos);
    EXPECT_EQ(report.find("[d"), std::string::npos);
  }
}

TEST_F(PredicateEditor, TheLastRowCannotBeRemovedAndRemovingTheOtherReportsIt) {
  auto editor = make(std::string(kDefaultRulePredicate));
  auto removes = live<QToolButton>(editor.get(), "remove");
  ASSERT_EQ(removes.size(), 3);           // the group and its two rows
  EXPECT_FALSE(removes[0]->isEnabled());  // the outermost group
  EXPECT_TRUE(removes[2]->isEnabled());
  removes[2]->click();
  EXPECT_EQ(reports.back(), R"(appName == "")");
  removes = live<QToolButton>(editor.get(), "remove");
  ASSERT_EQ(removes.size(), 2);
  EXPECT_FALSE(removes[1]->isEnabled());
}

// A row's controls outlive a rebuild until the event loop deletes them, and can still be acted on
// meanwhile (over the accessibility bus): their paths name rows of the old tree, and acting on them
// must change nothing rather than whatever row now has that path.
TEST_F(PredicateEditor, ControlsOfRowsFromBeforeARebuildChangeNothing) {
  auto editor = make(R"(title == "a" AND title == "b" AND title == "c")");
  const auto removes = editor->findChildren<QToolButton*>("remove");
  const auto keys = editor->findChildren<QComboBox*>("key");
  const auto values = editor->findChildren<QLineEdit*>("value");
  ASSERT_EQ(removes.size(), 4);  // the group and its three rows
  ASSERT_EQ(values.size(), 3);
  removes[1]->click();  // "a"
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back(), R"(title == "b" AND title == "c")");

  // "b"'s old row, whose path the rebuilt rows give to "c".
  removes[2]->click();
  values[1]->setText("changed");
  keys[1]->setCurrentIndex(1);
  emit keys[1]->activated(1);
  values[0]->setText("x");  // the removed row's own field
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(live<QLineEdit>(editor.get(), "value").size(), 2);
}

TEST_F(PredicateEditor, AStoredTextThatCannotBeShownOpensInAFallbackRow) {
  auto editor = make(R"(title ==== "x")");
  ASSERT_TRUE(editor->isShowingFallback());
  EXPECT_EQ(editor->fallbackField()->text(), QString(R"(title ==== "x")"));
  EXPECT_FALSE(editor->fallbackShowRowsButton()->isEnabled());
  EXPECT_TRUE(reports.empty());  // opening reports nothing, so nothing is rewritten

  // The user fixes the text: every edit is reported, and the rows come back once it parses.
  editor->fallbackField()->selectAll();
  QTest::keyClicks(editor->fallbackField(), R"(title == "x")");
  EXPECT_EQ(reports.back(), R"(title == "x")");
  ASSERT_TRUE(editor->fallbackShowRowsButton()->isEnabled());
  editor->fallbackShowRowsButton()->click();
  EXPECT_FALSE(editor->isShowingFallback());
  EXPECT_EQ(live<QComboBox>(editor.get(), "key").size(), 1);

  // Or deletes the condition: the default predicate takes its place.
  auto unshowable = make(R"(title CONTAINS[c] "x")");
  ASSERT_TRUE(unshowable->isShowingFallback());
  // Set over the accessibility bus (voice control), not typed: reported all the same.
  testsupport::replaceTextAccessibly(unshowable->fallbackField(), R"(title == "y")");
  EXPECT_EQ(reports.back(), R"(title == "y")");
  EXPECT_TRUE(unshowable->fallbackShowRowsButton()->isEnabled());
  unshowable->fallbackDeleteButton()->click();
  EXPECT_FALSE(unshowable->isShowingFallback());
  EXPECT_EQ(reports.back(), std::string(kDefaultRulePredicate));
}

}  // namespace
}  // namespace TavrelSettings
