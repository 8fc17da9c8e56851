/*
 * Drives the settings table, the empty-table cover, two dialogs and the picked application label
 * as a user would, with clicks and keys, and counts the callbacks that follow. The table tests
 * mostly share a fixture that ties a model, a view and a container together; rows are added or
 * removed in the model, and the container has to follow. With reduced motion the change between
 * empty and filled is immediate and checked on the next line. With motion on, the tests wait for
 * the fade or act in the middle of it.
 */
#include <gtest/gtest.h>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorUILib/PickedAppLabel.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

namespace {

using QuorKitPrivate::SettingsTableContainer;

// A table of rules, each row carrying its identifier, and a container around it.
struct Fixture {
  QStandardItemModel model;
  QTableView* table = new QTableView();
  int added = 0, removed = 0;
  std::vector<QVariant> edited;
  // Declared last and so destroyed first, while the model and the counters its actions write to
  // still exist.
  std::unique_ptr<SettingsTableContainer> container;

  explicit Fixture(std::initializer_list<const char*> rows) {
    // The rows go in before the container is made, so it must read the initial row count and not
    // rely on insertions alone.
    for (const char* r : rows) append(r);
    table->setModel(&model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    container = std::make_unique<SettingsTableContainer>(
        table, "Rules", QuorKit::SymbolName("list.bullet"),
        SettingsTableContainer::Actions{[this] { ++added; }, [this] { ++removed; },
                                        [this](const QVariant& id) { edited.push_back(id); }},
        180);
    container->resize(300, 220);
    // Shown because isVisible() is false for any child of a hidden window, which would make the
    // placeholder checks meaningless.
    container->show();
  }
  void append(const char* id) {
    auto* item = new QStandardItem(QString::fromUtf8(id));
    // Callbacks and context menus report this role and not the displayed text, although both hold
    // the same string here.
    item->setData(QString::fromUtf8(id), SettingsTableContainer::identifierRole);
    model.appendRow(item);
  }
  // visualRect() answers in viewport coordinates, and contextIdentifiers() is given the point in
  // that form.
  QPoint rowPoint(int row) const { return table->visualRect(model.index(row, 0)).center(); }
};

TEST(SettingsTable, EmptyStateAndButtons) {
  uikittest::application();
  uikittest::withUIDependencies(true, [&] {
    Fixture f({});
    EXPECT_EQ(f.container->tableOpacity(), 0);
    EXPECT_TRUE(f.container->placeholder()->isVisible());
    // The placeholder's title is built from the container's title, "Rules".
    EXPECT_EQ(f.container->placeholderTitle()->text(), "No Rules");
    f.container->addButton()->click();
    EXPECT_EQ(f.added, 1);

    f.append("first");
    EXPECT_EQ(f.container->tableOpacity(), 1);
    EXPECT_FALSE(f.container->placeholder()->isVisible());
    f.model.removeRows(0, 1);
    EXPECT_EQ(f.container->tableOpacity(), 0);
    EXPECT_TRUE(f.container->placeholder()->isVisible());
  });
  uikittest::withUIDependencies(false, [&] {
    Fixture f({});
    // With motion on, the opacity need not reach 1 at once, hence the wait.
    f.append("first");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.container->tableOpacity() == 1; }, 2000))
        << "the table fades in";
  });
}

TEST(SettingsTable, DeleteRunsRemoveOnlyWhileRemovingIsAllowed) {
  uikittest::application();
  uikittest::withUIDependencies(true, [&] {
    Fixture f({"a", "b"});
    f.container->setRemoveDisabled(true);
    EXPECT_FALSE(f.container->removeButton()->isEnabled());
    QTest::keyClick(f.table, Qt::Key_Delete);
    EXPECT_EQ(f.removed, 0) << "nothing selected: Delete does nothing";

    // The caller decides whether removal is allowed; selecting a row is a separate step. The key
    // and the button then reach the same action, so the count goes to 1 and on to 2.
    f.container->setRemoveDisabled(false);
    f.table->selectRow(0);
    QTest::keyClick(f.table, Qt::Key_Delete);
    EXPECT_EQ(f.removed, 1);
    f.container->removeButton()->click();
    EXPECT_EQ(f.removed, 2);
  });
}

TEST(SettingsTable, EditFromTheContextMenuAndTheDoubleClick) {
  uikittest::application();
  uikittest::withUIDependencies(true, [&] {
    Fixture f({"a", "b", "c"});
    struct Case {
      const char* what;
      std::vector<int> selected;
      std::optional<int> clickedRow;
      QVariantList expected;
    };
    // A click on a selected row stands for the whole selection, in row order: rows 0 and 2 give a
    // and c. A click on an unselected row stands for that row, and one below the rows for nothing,
    // even while row 0 is selected.
    const Case cases[] = {
        {"an unselected row", {}, 1, {QVariant("b")}},
        {"the one selected row", {2}, 2, {QVariant("c")}},
        {"one of two selected rows", {0, 2}, 0, {QVariant("a"), QVariant("c")}},
        {"below the rows", {0}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      f.table->clearSelection();
      for (int r : c.selected)
        f.table->selectionModel()->select(f.model.index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
      const QPoint at = c.clickedRow ? f.rowPoint(*c.clickedRow) : QPoint(5, 170);
      const QVariantList ids = f.container->contextIdentifiers(at);
      EXPECT_EQ(ids, c.expected);
      // The test owns the menu and frees it after each case.
      std::unique_ptr<QMenu> menu(f.container->makeContextMenu(ids));
      // Editing works on a single item, so any other number of identifiers gives an empty menu.
      EXPECT_EQ(menu->actions().size(), ids.size() == 1 ? 1 : 0);
      if (ids.size() == 1) {
        EXPECT_EQ(menu->actions()[0]->text(), "Edit");
        f.edited.clear();
        menu->actions()[0]->trigger();
        EXPECT_EQ(f.edited, std::vector<QVariant>{ids.front()});
      }
    }

    // A double click with two rows selected edits one of them, once.
    f.edited.clear();
    f.table->clearSelection();
    for (int r : {0, 1})
      f.table->selectionModel()->select(f.model.index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Which of the two rows is edited is left open; what counts is a single call. The later call
    // with no selection must leave the count at 1.
    f.container->performPrimaryAction();
    ASSERT_EQ(f.edited.size(), 1u);
    EXPECT_TRUE(f.edited[0] == QVariant("a") || f.edited[0] == QVariant("b"));
    f.table->clearSelection();
    f.container->performPrimaryAction();
    EXPECT_EQ(f.edited.size(), 1u) << "nothing selected: nothing edited";
  });
}

TEST(SettingsTable, StyledTableCoversItselfWhileEmpty) {
  uikittest::application();
  uikittest::withUIDependencies(true, [&] {
    QStandardItemModel model;
    QTableView table;
    table.setModel(&model);
    table.resize(200, 120);
    QWidget* overlay = QuorKitPrivate::crudTableStyle(&table, "No Apps");
    table.show();
    EXPECT_TRUE(overlay->isVisible());
    // The cover spans the whole table widget, not just the viewport that holds the rows.
    EXPECT_EQ(overlay->geometry(), table.rect());
    auto* text = overlay->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "No Apps");
    model.appendRow(new QStandardItem("org.xfce.mousepad"));
    EXPECT_FALSE(overlay->isVisible());
    model.removeRows(0, 1);
    EXPECT_TRUE(overlay->isVisible());
  });
}

// The cover fades out when the first rows arrive; a click on a row meanwhile selects the row.
TEST(SettingsTable, ARowTakesAClickWhileTheEmptyCoverFadesOut) {
  uikittest::application();
  uikittest::withUIDependencies(false, [&] {
    QStandardItemModel model;
    QTableView table;
    table.setModel(&model);
    table.resize(200, 120);
    QWidget* overlay = QuorKitPrivate::crudTableStyle(&table, "No Scripts");
    table.show();
    model.appendRow(new QStandardItem("Stamp Note"));
    ASSERT_TRUE(overlay->isVisible()) << "the cover is gone at once, not fading";
    // The row's centre comes in viewport coordinates and is mapped to the table, because childAt()
    // expects the table's own.
    const QPoint row =
        table.viewport()->mapTo(&table, table.visualRect(model.index(0, 0)).center());
    // QTest sends the click straight to the widget it is given, whatever lies on top. childAt()
    // therefore picks the receiver as a real click would, passing over widgets that are
    // transparent to the mouse; a cover that still took clicks would be found here and the row
    // would stay unselected.
    QWidget* under = table.childAt(row);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&table, row));
    EXPECT_TRUE(table.selectionModel()->isRowSelected(0, {}));
  });
}

TEST(Dialogs, SimpleDialogButtonsAndRebuild) {
  uikittest::application();
  int built = 0, cancelled = 0, confirmed = 0;
  // The leading true starts the dialog with confirming disabled, which is why OK is off until
  // setConfirmDisabled(false). The form builder runs in the constructor and again on rebuild().
  QuorKitPrivate::SimpleDialog dialog(
      true,
      [&](QFormLayout* form) {
        ++built;
        form->addRow("Name", new QLineEdit());
      },
      [&] { ++cancelled; }, [&] { ++confirmed; });
  EXPECT_EQ(built, 1);
  EXPECT_EQ(dialog.toolbar()->cancelButton()->text(), "Cancel");
  EXPECT_EQ(dialog.toolbar()->okButton()->text(), "OK");
  EXPECT_FALSE(dialog.toolbar()->okButton()->isEnabled());
  dialog.toolbar()->cancelButton()->click();
  EXPECT_EQ(cancelled, 1);
  dialog.setConfirmDisabled(false);
  dialog.toolbar()->okButton()->click();
  EXPECT_EQ(confirmed, 1);
  dialog.rebuild();
  EXPECT_EQ(built, 2);
}

TEST(Dialogs, SimpleSheetIsBuiltOnceIs270HighAndReturnCloses) {
  uikittest::application();
  int built = 0;
  // The content is built by the constructor; showing and closing the sheet must not build it
  // again, as the last check confirms.
  QuorKitPrivate::SimpleSheet sheet([&] {
    ++built;
    return new QLabel("Disabled applications");
  });
  EXPECT_EQ(built, 1);
  EXPECT_EQ(sheet.closeButton()->text(), "Close");
  sheet.show();
  EXPECT_EQ(sheet.height(), 270);
  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(built, 1);
}

TEST(PickedApp, ALargeIconShrinksTo16PointsAndTheTitleIsVerbatim) {
  uikittest::application();
  QPixmap big(512, 512);
  big.fill(Qt::darkCyan);
  // The ampersand and the %1 would be altered if the title were read as a shortcut marker or a
  // format string. The empty title covers the other branch, where the title label is hidden.
  for (const std::string title : {"&Mousepad %1", ""}) {
    SCOPED_TRACE(title);
    QuorKitPrivate::PickedAppLabel label(title, QIcon(big));
    // Shown first, since the title label's isVisible() would otherwise be false for both titles.
    label.show();
    EXPECT_EQ(label.iconLabel()->size(), QSize(16, 16));
    EXPECT_EQ(label.titleLabel()->text().toStdString(), title);
    EXPECT_EQ(label.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(label.titleLabel()->isVisible(), !title.empty());
  }
}

}  // namespace
