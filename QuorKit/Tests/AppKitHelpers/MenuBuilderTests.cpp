/*
 * Tests the menu factories by building real QAction and QMenu objects and reading them back.
 * Titles, shortcuts and submenus are read through Qt's own accessors, while the selector, key
 * equivalent and modifier mask are dynamic properties on the action and the tag is its data. The
 * later tests check that entries keep their order, that repeated calls give new objects, and that
 * triggering an action reaches its target.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include <QLineEdit>
#include <cstdlib>
#include <memory>
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

#include "QuorKit/AppKitHelpers/MenuBuilder.h"
#include "QuorKit/Helpers/BundleName.h"

namespace {

using namespace QuorKit;
namespace MB = QuorKit::MenuBuilder;

QApplication& menuApp() {
  return apptest::application();
}

int separators(const MB::Items& items) {
  return static_cast<int>(
      std::count_if(items.begin(), items.end(), [](QAction* a) { return a->isSeparator(); }));
}

TEST(MenuBuilder, StockMenusHaveTheirEntriesAndSeparators) {
  menuApp();
  struct Case {
    const char* name;
    QAction* item;
    // Entries include the separators: the application menu's 11 are 7 items and 4 separators.
    int entries, separators;
  };
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
  const Case cases[] = {
      {"application", MB::applicationMenu("showSettings:", nullptr), 11, 4},
      {"file", MB::fileMenu(), 11, 2},
      {"edit", MB::editMenu(), 15, 2},
      {"font", MB::stock("fontMenu"), 16, 4},
      {"text", MB::stock("textMenu"), 10, 2},
      {"writing direction", MB::stock("writingDirectionMenu"), 9, 1},
      {"view", MB::viewMenu(), 5, 1},
      {"window", MB::windowMenu(owner.get()), 4, 1},
      {"help", MB::helpMenu(owner.get(), "showHelp:", owner.get()), 1, 0},
  };
  for (const auto& c : cases) {
    auto items = MB::submenuItems(c.item);
    EXPECT_EQ(static_cast<int>(items.size()), c.entries) << c.name;
    EXPECT_EQ(separators(items), c.separators) << c.name;
    // A submenu's title and the text of the item that opens it are held separately by Qt, so the
    // two must be set alike.
    EXPECT_EQ(c.item->menu()->title(), c.item->text()) << c.name;
    delete c.item;
  }
  EXPECT_TRUE(owner->property("windowsMenu").value<QObject*>());
  EXPECT_TRUE(owner->property("helpMenu").value<QObject*>());
}

TEST(MenuBuilder, EntriesCarryTheirSelectorsKeysAndTitles) {
  menuApp();
  // The Quit and Help titles contain the bundle's name, so the expected text is built from the
  // same cached name and not written out.
  const auto name = QString::fromStdString(mainBundleName());
  struct Case {
    const char* factory;
    const char* title;
    const char* selector;
    const char* key;
    qulonglong mask;
    int tag;
  };
  const Case cases[] = {
      {"undoItem", "Undo", "undo", "z", MB::kCommand, 0},
      {"saveAsItem", "Save As\u2026", "saveDocumentAs:", "S", MB::kCommand,
       0},  // no explicit Shift
      {"pasteAndMatchStyleItem", "Paste and Match Style", "pasteAsPlainText:", "v",
       MB::kCommand | MB::kOption | MB::kShift, 0},
      {"findAndReplaceItem", "Find and Replace\u2026", "performFindPanelAction:", "f",
       MB::kCommand | MB::kOption, 12},
      {"centerItem", "Center", "alignCenter:", "|", MB::kCommand, 0},
      {"paragraphDefaultItem", "\tDefault", "makeBaseWritingDirectionNatural:", "", MB::kCommand,
       0},
  };
  for (const auto& c : cases) {
    // The test owns each item it asks for and deletes it at the end of the pass.
    std::unique_ptr<QAction> item(MB::stock(c.factory));
    ASSERT_TRUE(item) << c.factory;
    EXPECT_EQ(item->text(), QString::fromUtf8(c.title)) << c.factory;
    EXPECT_EQ(item->property("selector").toString(), c.selector) << c.factory;
    EXPECT_EQ(item->property("keyEquivalent").toString(), c.key) << c.factory;
    EXPECT_EQ(item->property("keyEquivalentModifierMask").toULongLong(), c.mask) << c.factory;
    EXPECT_EQ(item->data().toInt(), c.tag) << c.factory;
    EXPECT_FALSE(item->menu()) << c.factory;
  }
  // The capital S carries the Shift: the item's mask holds just kCommand, as the table above
  // expects, yet the resulting Qt shortcut includes Shift.
  std::unique_ptr<QAction> saveAs(MB::stock("saveAsItem"));
  EXPECT_EQ(saveAs->shortcut(), QKeySequence("Ctrl+Shift+S"));
  std::unique_ptr<QAction> quit(MB::quitItem());
  EXPECT_EQ(quit->text(), "Quit " + name);
  std::unique_ptr<QAction> help(MB::helpItem("showHelp:", nullptr));
  EXPECT_EQ(help->text(), name + " Help");
  std::unique_ptr<QAction> header(MB::stock("paragraphHeaderItem"));
  EXPECT_FALSE(header->isEnabled());
  // An unknown factory name gives null, which is why the loop above asserts each item before
  // reading it.
  EXPECT_EQ(MB::stock("noSuchItem"), nullptr);
}

TEST(MenuBuilder, BlocksKeepOrderAndEveryCallMakesNewObjects) {
  menuApp();
  auto* a = MB::stock("cutItem");
  auto* s1 = MB::separator();
  auto* s2 = MB::separator();
  auto* b = MB::stock("cutItem");
  EXPECT_NE(a, b);
  EXPECT_NE(s1, s2);
  std::unique_ptr<QMenu> menu(MB::makeMenu("T", {a, s1, b, s2}));
  // Compares pointers, so the menu must hold the very actions it was given, in that order, with
  // both separators kept, the trailing one included.
  EXPECT_EQ(menu->actions(), (QList<QAction*>{a, s1, b, s2}));
  std::unique_ptr<QMenu> empty(MB::makeMenu("Empty", {}));
  EXPECT_TRUE(empty->actions().isEmpty());
  // An empty list gives an item with no menu at all, unlike the services item below, which has a
  // menu that is merely empty.
  std::unique_ptr<QAction> noSubmenu(MB::submenuItem("Nothing", {}));
  EXPECT_FALSE(noSubmenu->menu());
  std::unique_ptr<QAction> services(MB::servicesMenu(nullptr));
  ASSERT_TRUE(services->menu());
  EXPECT_TRUE(services->menu()->actions().isEmpty());
  std::unique_ptr<QMenu> main(MB::standardMainMenu("showSettings:", nullptr));
  EXPECT_EQ(main->actions().size(), 7);
}

TEST(MenuBuilder, AnItemSendsItsSelectorToItsTarget) {
  menuApp();
  QLineEdit edit("some text");
  // The selector's trailing colon is not part of the Qt slot's name, selectAll. The line edit is
  // declared before the action and so outlives it, which keeps the target valid for as long as the
  // action can fire.
  std::unique_ptr<QAction> selectAll(MB::makeItem("Select All", QString("selectAll:"), &edit, "a"));
  EXPECT_FALSE(edit.hasSelectedText());
  selectAll->trigger();
  EXPECT_EQ(edit.selectedText(), "some text");
  // A selector the target lacks is ignored.
  std::unique_ptr<QAction> unknown(MB::makeItem("Nothing", QString("noSuchSlot:"), &edit, ""));
  // There is no result to check: the test passes if the trigger simply returns.
  unknown->trigger();
}

}  // namespace
