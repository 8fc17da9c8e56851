#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QTest>
#include <functional>
#include <vector>

#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"

namespace {

// A combo box that stores what it is set to on activated, as the settings' combo boxes do.
struct ChoiceBox {
  QComboBox combo;
  std::vector<int> activated;

  ChoiceBox() {
    combo.addItems({"Alpha", "Beta", "Gamma", "Delta"});
    QuorKitPrivate::chooseItemsThroughTheirAction(&combo);
    QObject::connect(&combo, &QComboBox::activated,
                     [this](int index) { activated.push_back(index); });
    combo.show();
  }
  // The accessible Toggle of the list's item, as a screen reader runs it.
  void toggle(int row) {
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(&combo);
    ASSERT_TRUE(box);
    QAccessibleInterface* list = box->child(0);
    ASSERT_TRUE(list && list->tableInterface());
    QAccessibleInterface* item = list->tableInterface()->cellAt(row, 0);
    ASSERT_TRUE(item && item->actionInterface());
    ASSERT_EQ(item->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::toggleAction()});
    item->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  }
  bool listShown() const { return combo.view()->isVisible(); }
};

TEST(ComboBoxChoice, AnItemToggledThroughItsActionSetsTheBoxClosesTheListAndIsActivated) {
  uikittest::application();
  struct Case {
    const char* name;
    bool open;  // the list shown when the action runs
    int row;
  };
  for (const Case& c : {Case{"list closed", false, 2}, Case{"list open", true, 1},
                        Case{"list closed, after the keys moved the box", false, 0}}) {
    SCOPED_TRACE(c.name);
    ChoiceBox f;
    if (c.row == 0) {
      // Down on the closed box moves it (and stores, as activated says): the list keeps up.
      QTest::keyClick(&f.combo, Qt::Key_Down);
      ASSERT_EQ(f.activated, std::vector<int>{1});
      f.activated.clear();
    }
    if (c.open) {
      f.combo.showPopup();
      ASSERT_TRUE(QTest::qWaitFor([&] { return f.listShown(); }));
    }
    f.toggle(c.row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.activated.empty(); }, 2000))
        << "Toggle on " << c.row << " activated nothing";
    EXPECT_EQ(f.activated, std::vector<int>{c.row});
    EXPECT_EQ(f.combo.currentIndex(), c.row);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.listShown(); }, 2000)) << "the list stays open";
    // Once: nothing more comes of it.
    QTest::qWait(50);
    EXPECT_EQ(f.activated.size(), 1u);
  }
}

// An item the keys highlighted in the open list, left there (the list open) or left without a
// choice (Escape closed the list), is still chosen through its action; the closed list shows the
// box's item again as its selected one.
TEST(ComboBoxChoice, AnItemHighlightedInTheListIsChosenThroughItsAction) {
  uikittest::application();
  for (const bool closedFirst : {false, true}) {
    SCOPED_TRACE(closedFirst ? "the list closed without a choice" : "the list open");
    ChoiceBox f;
    f.combo.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.listShown(); }));
    QTest::keyClick(f.combo.view(), Qt::Key_Down);
    QTest::keyClick(f.combo.view(), Qt::Key_Down);
    ASSERT_EQ(f.combo.view()->currentIndex().row(), 2);
    if (closedFirst) {
      QTest::keyClick(f.combo.view(), Qt::Key_Escape);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !f.listShown(); }, 2000));
      EXPECT_EQ(f.combo.currentIndex(), 0);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            const QModelIndexList selected = f.combo.view()->selectionModel()->selectedIndexes();
            return selected.size() == 1 && selected.first().row() == 0;
          },
          2000))
          << "the closed list does not show the box's item as selected";
    }
    QTest::qWait(50);
    ASSERT_TRUE(f.activated.empty());
    f.toggle(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.activated.empty(); }, 2000))
        << "Toggle on the highlighted item activated nothing";
    EXPECT_EQ(f.activated, std::vector<int>{2});
    EXPECT_EQ(f.combo.currentIndex(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.listShown(); }, 2000)) << "the list stays open";
    QTest::qWait(50);
    EXPECT_EQ(f.activated.size(), 1u);
  }
}

TEST(ComboBoxChoice, TheKeysInTheOpenListMoveWithoutChoosing) {
  uikittest::application();
  {
    // Down in the open list moves to an item; only Return chooses it.
    ChoiceBox f;
    f.combo.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.listShown(); }));
    QTest::keyClick(f.combo.view(), Qt::Key_Down);
    QTest::keyClick(f.combo.view(), Qt::Key_Down);
    QTest::qWait(50);
    EXPECT_TRUE(f.activated.empty());
    EXPECT_TRUE(f.listShown());
    QTest::keyClick(f.combo.view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.activated.empty(); }, 2000));
    EXPECT_EQ(f.activated, std::vector<int>{2});
  }
}

}  // namespace
