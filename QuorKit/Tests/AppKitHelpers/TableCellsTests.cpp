/*
 * Checks that a group row cell is named after its class and keeps its label filling it, and that a
 * view queue hands back a fitting queued view or else a new one. The first test builds cells
 * directly; the second passes them through the queue under an identifier. Both need the
 * application object before a widget is made.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <memory>

#include "QuorKit/AppKitHelpers/TableCells.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

namespace {

using namespace QuorKit;

// Needs Q_OBJECT and the moc include at the end to have a meta-object of its own; without them Qt
// would report the class name of the base.
class SectionCell final : public GroupRowCell {
  Q_OBJECT
 public:
  using GroupRowCell::GroupRowCell;
};

TEST(GroupRowCell, LabelFillsTheCellFollowsItAndElidesInTheMiddle) {
  apptest::application();
  GroupRowCell cell(QRect(0, 0, 120, 24));
  EXPECT_EQ(cell.identifier(), "GroupRowCell");
  EXPECT_EQ(SectionCell().identifier(), "SectionCell");

  TextField* label = cell.textField();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->parentWidget(), &cell);
  EXPECT_EQ(label->text(), "");
  EXPECT_EQ(label->elideMode(), Qt::ElideMiddle);
  EXPECT_EQ(label->geometry(), QRect(0, 0, 120, 24));
  cell.show();
  cell.resize(60, 30);
  EXPECT_EQ(label->geometry(), QRect(0, 0, 60, 30));

  const QString title = "Beginning of a very long group title that cannot fit at all, end";
  label->setText(title);
  const QString shown = label->displayedText();
  EXPECT_TRUE(shown.startsWith("Be")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("nd")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(label->text(), title);
  cell.resize(2000, 30);
  EXPECT_EQ(label->displayedText(), title);
}

TEST(MakeReusableView, ReusesAViewOfTheWantedClassElseMakesOne) {
  apptest::application();
  ReusableViewQueue table;

  auto queued = std::make_unique<SectionCell>();
  queued->setIdentifier("Group");
  // Keeps the plain address for the comparison below, because ownership moves into the queue.
  QWidget* const reusable = queued.get();
  table.enqueue(std::move(queued));
  // A subclass of the wanted class is reused as it is.
  auto reused = makeReusableView<GroupRowCell>(table, "Group", nullptr);
  EXPECT_EQ(reused.get(), reusable);
  EXPECT_EQ(table.count(), 0);

  auto other = std::make_unique<TableCellView>();
  other->setIdentifier("Group");
  // Turns null when the widget is destroyed, which shows that the mismatched view was deleted and
  // not kept for later.
  QPointer<QWidget> wrongClass = other.get();
  table.enqueue(std::move(other));
  auto made = makeReusableView<GroupRowCell>(table, "Group", nullptr);
  EXPECT_NE(made.get(), nullptr);
  EXPECT_EQ(wrongClass, nullptr);
  EXPECT_EQ(made->identifier(), "Group");
  EXPECT_EQ(made->geometry(), QRect());

  auto fresh = makeReusableView<QWidget>(table, "Plain", nullptr);
  EXPECT_EQ(fresh->objectName(), "Plain");
  EXPECT_EQ(fresh->geometry(), QRect());
}

}  // namespace

#include "TableCellsTests.moc"
