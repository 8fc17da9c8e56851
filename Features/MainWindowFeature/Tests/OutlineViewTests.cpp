/*
 * Checks the outline from the bottom up: byte ranges become title ranges, rows are laid out and
 * painted into images whose dark pixels are counted, and state written to a store is followed into
 * the view. The container tests share one path: ContainerFixture::write() changes the state in
 * place and sends an action so that the view's observers run, then the test reads the view, the
 * state and the actions recorded on the way back. Item paths serve as identities and tie selection
 * and expansion to rows, so they must match the paths given to menuRow().
 */
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QVariantAnimation>
#include <climits>

#include "Features/OutlineFeature/AccessibleCells.h"
#include "Features/OutlineFeature/Cells/OutlineRowDelegate.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/OutlineFeature/OutlineView.h"
#include "Packages/MenuBarService/Public/MenuBar.h"
#include "TestSupport/QtWait.h"
#include "ViewFixture.h"

namespace {

using namespace Tavrel;
using ID = OutlineItem::ID;
using QuorKit::TextRange;

// --- ranges --------------------------------------------------------------------------------

TEST(TitleRanges, ClampedToTheTitleAndWholeGraphemes) {
  struct Case {
    const char* name;
    std::string title;
    // Offsets into the UTF-8 title, end exclusive. They may be out of range, inverted or in the
    // middle of a character; the cases below rely on titleRanges() accepting all of that.
    std::vector<TextRange> bytes;
    // Offsets in UTF-16 units, end exclusive, as QString counts them. They differ from the byte
    // offsets as soon as the title leaves ASCII.
    std::vector<TitleRange> expected;
  };
  // The e is byte 3 and the accent bytes 4 and 5, but in UTF-16 they are units 3 and 4. Touching
  // either one must therefore give {3, 5}, so that a letter is not split from its accent.
  const std::string cafe = "Cafe\u0301 Noir";  // "é" as e + combining accent (3 bytes)
  // In bytes: A is 0, the three emoji take 4 each and the two joiners 3 each, so the sequence
  // fills 1 to 18 and B is byte 19. In UTF-16 an emoji takes 2 units and a joiner 1, so the
  // sequence is units 1 to 8 and B is unit 9. Byte 5 lies in the first joiner and still selects
  // the whole sequence, {1, 9}.
  const std::string family = "A\U0001F468\u200D\U0001F469\u200D\U0001F467B";  // ZWJ sequence
  const Case cases[] = {
      {"first characters", "Open Recent", {{0, 3}}, {{0, 3}}},
      {"last character", "Open Recent", {{10, 11}}, {{10, 11}}},
      {"past the end", "Open", {{2, 40}}, {{2, 4}}},
      {"entirely outside", "Open", {{9, 12}}, {}},
      {"inverted", "Open", {{3, 1}}, {}},
      {"the base of a combined letter", cafe, {{3, 4}}, {{3, 5}}},
      {"the accent alone", cafe, {{4, 6}}, {{3, 5}}},
      {"inside an emoji sequence", family, {{5, 6}}, {{1, 9}}},
      {"after a surrogate pair", family, {{19, 20}}, {{9, 10}}},
      {"overlapping ranges merge", "Open Recent", {{0, 2}, {1, 3}, {5, 6}}, {{0, 3}, {5, 6}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titleRanges(c.title, c.bytes), c.expected) << c.name;
  }
}

// --- painting ------------------------------------------------------------------------------

QuorKitPrivate::ResultRowLayout layoutOf(const OutlineItem& item, std::size_t childCount,
                                         const QRectF& row,
                                         const std::vector<TitleRange>& ranges = {}) {
  return QuorKitPrivate::layoutResultRow(OutlineRowDelegate::resultRow(item, childCount, ranges),
                                         row, row);
}

// A row with both a quick select number and a shortcut, so its layout has two badges. The search
// title equals the title, which lets ranges computed on the one apply to the other.
OutlineItem paintedRow(std::string title) {
  OutlineItem item = makeIDOnlyOutlineItem(ID::menuItem({0, 1, 2}));
  item.title = title;
  item.searchTitle = title;
  item.subtitle = "File";
  item.isSubtitleHidden = false;
  item.isCountBadgeHidden = false;
  item.commandText = "Ctrl+O";
  item.quickSelectData = QuickSelectionData::numbered(0);
  item.textSize = 13;
  item.lineHeight = 16;
  item.rowHeight = 40;
  item.textColor = ThemeColor{0, 0, 0, 1};
  return item;
}

// Paints one row on white, with no view involved. White matters: inkIn() counts dark pixels, and a
// new QImage holds uninitialised data until it is filled.
QImage render(const OutlineItem& item, const std::vector<TitleRange>& ranges, double ratio,
              bool selected) {
  const QSize logical(600, 40);
  // At a ratio of 2 the buffer is 1200 by 80 pixels. Setting the ratio on the image before the
  // painter opens lets the painting code go on working in the 600 by 40 logical units that the
  // layout uses.
  QImage image(logical * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  QPainter painter(&image);
  OutlineRowDelegate::paintRow(painter, item, 2, QRectF(QPointF(0, 0), logical),
                               QRectF(QPointF(0, 0), logical), selected, ThemeColor{0, 0, 1, 1},
                               ranges);
  return image;
}

// Counts the dark pixels of an area given in logical units. Colour does not matter, just its grey
// value: pure blue has a qGray of 39 and counts as ink as well.
int inkIn(const QImage& image, const QRectF& logical) {
  const double r = image.devicePixelRatio();
  // Scaled to device pixels and rounded outwards, so glyph edges on a fractional boundary are
  // counted. The intersection with the image keeps pixel() within its bounds.
  const QRect area =
      QRectF(logical.topLeft() * r, logical.size() * r).toAlignedRect() & image.rect();
  int ink = 0;
  // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
  // loops. An empty area has bottom() above top() and gives 0.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) ++ink;
    }
  }
  return ink;
}

// Compares the same row with and without highlighted ranges, first in the layout's numbers and
// then in painted pixels, at a ratio of 1 and of 2.
TEST(OutlineRowDelegate, BoldRangesAreMeasuredAndDrawnAtBothScales) {
  viewtest::app();
  const std::string title = "Cafe\u0301 Recent Files";
  const auto item = paintedRow(title);
  const QRectF row(0, 0, 600, 40);
  const auto plain = layoutOf(item, 2, row);
  // Ranges at both ends; the first one widened over "é".
  const auto ranges = titleRanges(title, {{0, 4}, {title.size() - 5, title.size() + 3}});
  // The title is 19 bytes but 18 UTF-16 units, because the accent takes two bytes. The second
  // range, bytes 14 to 22, is cut to the end at 19 and becomes {13, 18}, which is "Files".
  ASSERT_EQ(ranges, (std::vector<TitleRange>{{0, 5}, {13, 18}}));
  const auto bold = layoutOf(item, 2, row, ranges);
  // Bold glyphs are wider, and the count badge moves with the measured width.
  EXPECT_GT(bold.titleTextWidth, plain.titleTextWidth);
  // The badge follows the end of the title, so it must move by exactly the width the bold glyphs
  // add. A layout measured with the regular font would let the title run into the badge.
  EXPECT_NEAR(bold.countBadge.left() - plain.countBadge.left(),
              bold.titleTextWidth - plain.titleTextWidth, 0.01);
  // However wide the title gets, the count badge has to end at or before x = 418 in this 600 wide
  // row.
  EXPECT_LE(bold.countBadge.right(), row.width() - 182);
  EXPECT_EQ(bold.badges.size(), 2u);  // quick select and shortcut; no recency

  for (double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    const QImage regular = render(item, {}, ratio, false);
    const QImage highlighted = render(item, ranges, ratio, false);
    EXPECT_EQ(highlighted.size(), QSize(600, 40) * ratio);
    // The ends of the title are drawn heavier; the title line carries ink either way.
    const QRectF head(bold.title.left(), bold.title.top(), 20, bold.title.height());
    EXPECT_GT(inkIn(highlighted, head), inkIn(regular, head));
    EXPECT_GT(inkIn(regular, plain.title), 0);
    // Nothing is drawn over the labels column beyond the badges.
    EXPECT_GT(inkIn(highlighted, bold.badges.front()), 0);
  }
}

TEST(OutlineRowDelegate, RangesOutsideTheTitleAreHarmless) {
  viewtest::app();
  auto item = paintedRow("Open");
  item.matchRanges = {{2, 400}, {900, 901}};
  // Both callbacks return an empty value: the item is handed straight to highlightRanges(), so the
  // delegate has no row to look up.
  const auto none = [](const QModelIndex&) { return OutlineRowValue{}; };
  OutlineRowDelegate delegate(none, none, nullptr);
  // The range {2, 400} is cut to the four characters of "Open", and {900, 901} starts past the end
  // and is dropped.
  EXPECT_EQ(delegate.highlightRanges(item), (std::vector<TitleRange>{{2, 4}}));
  const QImage image = render(item, delegate.highlightRanges(item), 2.0, true);
  EXPECT_FALSE(image.isNull());
}

// Follows the badges at the right edge while quick select, shortcut and recency come and go. One
// item is changed step by step, so each expectation builds on the changes above it.
TEST(OutlineRowDelegate, BadgesStandRightAligned) {
  viewtest::app();
  const QRectF row(0, 0, 600, 40);
  auto item = paintedRow("Open");
  item.quickSelectData = QuickSelectionData::none();
  auto l = layoutOf(item, 0, row);
  ASSERT_EQ(l.badges.size(), 1u);  // the shortcut takes the place at the right edge
  // Inside the selection's highlight (inset 8), 6 from its edge.
  EXPECT_DOUBLE_EQ(l.badges[0].right(), 600 - 8 - 6);
  // A long shortcut gets a badge as wide as its words.
  item.commandText = "Ctrl+Alt+Shift+Super+T";
  l = layoutOf(item, 0, row);
  ASSERT_EQ(l.badges.size(), 1u);
  // The same font the badge text is measured against, at 0.85 of the title's size: 13 gives 11.05.
  // The badge may be wider than the words because of its padding, but not narrower.
  const QFontMetricsF metrics(QuorKitPrivate::resultRowFont(item.textSize * 0.85));
  EXPECT_GE(l.badges[0].width(), metrics.horizontalAdvance("Ctrl+Alt+Shift+Super+T"));
  EXPECT_TRUE(l.selection.contains(l.badges[0]));
  // A score above zero adds a second badge beside the shortcut. Turning the id into a recent one
  // takes it away again although the score stays 3.
  item.frecencyScore = 3;
  EXPECT_EQ(layoutOf(item, 0, row).badges.size(), 2u);
  item.id = ID::recent(ID::Recent::menuItem({0, 1, 2}));  // a Recents row never shows the clock
  EXPECT_EQ(layoutOf(item, 0, row).badges.size(), 1u);
}

// Every row image has an icon, from the desktop's theme or the copy bundled with the program.
TEST(OutlineRowDelegate, EveryRowImageHasAnIcon) {
  viewtest::app();
  for (const ImageID image : {ImageID::menuBarItem, ImageID::menuItem, ImageID::subMenu,
                              ImageID::script, ImageID::placeholder, ImageID::error}) {
    EXPECT_FALSE(rowIcon(image).pixmap(16, 16).isNull()) << static_cast<int>(image);
  }
}

// --- the container -------------------------------------------------------------------------

OutlineItem menuRow(IndexPath path, std::string title, std::vector<OutlineItem> children = {}) {
  OutlineItem item = makeIDOnlyOutlineItem(ID::menuItem(std::move(path)));
  item.title = item.searchTitle = std::move(title);
  // Reads item.title because the title parameter has been moved from by now. The flags below read
  // item.children for the same reason.
  item.pathComponents = {"File", item.title};
  item.rowHeight = 28;
  item.children = std::move(children);
  item.isExpandable = !item.children.empty();
  item.isLeaf = item.children.empty();
  return item;
}

// The outline container on a recording store. Member order matters: the application must exist
// before any widget, and the store before the view that is built on it.
struct ContainerFixture {
  QApplication& application = viewtest::app();
  viewtest::RecordingStore<OutlineFeature> recording{OutlineFeature::State{}};
  OutlineContainerView view{recording.store};
  ContainerFixture() {
    view.resize(640, 400);
    view.show();
  }
  // Changes the state behind the store's back and then makes the view notice it. The action it
  // sends is itself a Delegate, so a test that expects no Delegate has to clear the recorded
  // actions after its last write.
  void write(const std::function<void(OutlineFeature::State&)>& change) {
    // Stands in for the application, which writes this state when it renders.
    change(const_cast<OutlineFeature::State&>(recording.store.state()));
    // Any action ends a batch, after which observers run; the feature ignores delegate actions.
    recording.store.send(
        OutlineFeature::Action::Delegate{OutlineFeature::Action::Delegate::DidDoubleClick{}});
  }
  template <class Case>
  std::vector<Case> sent() {
    // Copies of the recorded actions of one kind, in the order they were sent, so back() is the
    // latest. Clearing the recording resets what later calls return.
    std::vector<Case> out;
    for (const auto& a : *recording.actions) {
      if (const auto* c = std::get_if<Case>(&a.value)) out.push_back(*c);
    }
    return out;
  }
};

// Three top rows: a group header at 0, "File" at 1 with two sub-items, and "Edit" at 2. Collapsed
// that is 3 visible rows, and with "File" expanded 5.
OutlineUpdate sampleUpdate() {
  OutlineUpdate update;
  OutlineItem group = makeGroupRowItem(GroupRow::menuItems);
  update.items = {group,
                  menuRow({0, 1}, "File", {menuRow({0, 1, 0}, "New"), menuRow({0, 1, 1}, "Open")}),
                  menuRow({0, 2}, "Edit")};
  return update;
}

// Changes the items, the expansion and the selection one at a time. New items cost one reload;
// expanding and selecting must leave the count at 1, since a reload would rebuild rows that have
// not changed.
TEST(OutlineContainerView, AppliesUpdatesWithoutNeedlessReloads) {
  ContainerFixture f;
  EXPECT_EQ(f.view.reloadCount(), 0);  // the first, empty update changes nothing
  f.write([](auto& s) { s.update = sampleUpdate(); });
  EXPECT_EQ(f.view.reloadCount(), 1);
  EXPECT_EQ(f.view.outlineView()->visibleRowCount(), 3);

  f.write([](auto& s) { s.update.expandedItemIDs = {ID::menuItem({0, 1})}; });
  EXPECT_EQ(f.view.reloadCount(), 1);
  EXPECT_EQ(f.view.outlineView()->visibleRowCount(), 5);
  ASSERT_FALSE(f.sent<OutlineFeature::Action::ItemExpanded>().empty());
  EXPECT_EQ(f.sent<OutlineFeature::Action::ItemExpanded>().back().rowCount, 5);

  // "Open" is a sub-item of "File" and can be selected because the step before expanded its
  // parent. Its path components also feed the status bar, joined there with an arrow.
  f.write([](auto& s) { s.update.selection = ID::menuItem({0, 1, 1}); });
  EXPECT_EQ(f.view.reloadCount(), 1);
  const auto selections = f.sent<OutlineFeature::Action::DidChangeSelection>();
  ASSERT_FALSE(selections.empty());
  ASSERT_TRUE(selections.back().item.has_value());
  EXPECT_EQ(selections.back().item->id, ID::menuItem({0, 1, 1}));
  EXPECT_EQ(f.recording.store.state().statusBarPath, (std::vector<std::string>{"File", "Open"}));
  EXPECT_EQ(f.view.pathLabel()->text(), "File \u203A Open");

  f.write([](auto& s) { s.update.expandedItemIDs.clear(); });
  EXPECT_EQ(f.view.outlineView()->visibleRowCount(), 3);
}

TEST(OutlineContainerView, HoveringARowShowsItsPath) {
  ContainerFixture f;
  f.write([](auto& s) {
    s.update = sampleUpdate();
    // The paths are replaced so that they differ from the titles. The tooltip of "Open" must then
    // read "File › Export › PDF", which proves it comes from the path and not from the row's title
    // or its parents.
    s.update.items.edit()[1].pathComponents = {"File"};
    s.update.items.edit()[1].children[1].pathComponents = {"File", "Export", "PDF"};
    s.update.expandedItemIDs = {ID::menuItem({0, 1})};
  });
  auto* outline = f.view.outlineView();
  auto* model = outline->model();
  const QModelIndex file = model->index(1, 0);
  const struct {
    QModelIndex index;
    std::string tooltip;
  } cases[] = {
      {model->index(0, 0), ""},  // a group header has no path
      {file, "File"},
      {model->index(1, 0, file), "File \u203A Export \u203A PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooltip);
    QToolTip::hideText();
    const QPoint at = outline->visualRect(c.index).center();
    // Item views handle tooltip events on their viewport, so the position is in viewport
    // coordinates, with the matching global point beside it.
    QHelpEvent hover(QEvent::ToolTip, at, outline->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(outline->viewport(), &hover);
    EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text().toStdString() : "", c.tooltip);
  }
}

TEST(OutlineContainerView, GroupRowsCannotBeSelectedOrRun) {
  ContainerFixture f;
  f.write([](auto& s) {
    s.update = sampleUpdate();
    s.update.selection = ID::menuItem({0, 2});
  });
  auto* outline = f.view.outlineView();
  const QModelIndex group = outline->model()->index(0, 0);
  EXPECT_FALSE(outline->model()->flags(group) & Qt::ItemIsSelectable);
  // Drops the Delegate that write() sent, which would otherwise fail the check for an empty list
  // below.
  f.recording.actions->clear();
  QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(group).center());
  const auto clicks = f.sent<OutlineFeature::Action::DidDoubleClick>();
  // The double click still reaches the feature, with the header's own id. It is the feature that
  // decides to run nothing.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].item, ID::groupRow(GroupRow::menuItems));
  // The feature sent nothing up: the selected "Edit" row is not run.
  EXPECT_TRUE(f.sent<OutlineFeature::Action::Delegate>().empty());
  EXPECT_EQ(f.recording.store.state().selection, ID::menuItem({0, 2}));
}

// The line that says the menu was cut is read whole in a narrow panel, and the selection and a
// double click pass it by.
TEST(OutlineContainerView, TheCutNoticeWrapsAndCannotBeSelected) {
  ContainerFixture f;
  f.view.resize(260, 400);
  OutlineItem notice =
      makeCutNoticeOutlineItem({MenuBarService::MenuBarCut::Cap::entries, 50000, 50000});
  // The same height as the "Edit" row, so the taller rectangle measured below can come from
  // nothing but the wrapped text in the 260 wide view.
  notice.rowHeight = 28;
  f.write([&](auto& s) {
    s.update = sampleUpdate();
    auto& items = s.update.items.edit();
    // The notice goes in at 1, behind the group header, which moves "File" to 2 and "Edit" to 3.
    items.insert(items.begin() + 1, notice);
    s.update.selection = ID::menuItem({0, 2});
  });
  auto* outline = f.view.outlineView();
  const QModelIndex row = outline->model()->index(1, 0);
  ASSERT_EQ(row.data().toString().toStdString(),
            "Showing the first 50,000 menu items: this menu has more.");
  EXPECT_FALSE(outline->model()->flags(row) & Qt::ItemIsSelectable);
  const QModelIndex edit = outline->model()->index(3, 0);
  EXPECT_GT(outline->visualRect(row).height(), outline->visualRect(edit).height());
  f.recording.actions->clear();
  QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
  EXPECT_TRUE(f.sent<OutlineFeature::Action::Delegate>().empty());
  EXPECT_EQ(f.recording.store.state().selection, ID::menuItem({0, 2}));
}

TEST(OutlineContainerView, StatusBarAndEvents) {
  ContainerFixture f;
  f.write([](auto& s) {
    s.update = sampleUpdate();
    s.itemCount = 3;
    s.isProgressIndicatorHidden = false;
    s.selection = ID::menuItem({0, 1});
  });
  EXPECT_EQ(f.view.counterLabel()->text(), "3 Items");
  EXPECT_TRUE(f.view.isSpinning());
  f.recording.actions->clear();
  // "File" is collapsed, so the row below it is "Edit" and not one of its sub-items. The event has
  // to be gone from the state afterwards, or it would stand to be performed again at the next
  // write.
  f.write([](auto& s) {
    s.currentEvent = OutlineFeature::CurrentEvent::key(QuorKit::NSEventValue::downArrow(0));
  });
  EXPECT_FALSE(f.recording.store.state().currentEvent.has_value());  // acknowledged
  EXPECT_EQ(f.recording.store.state().selection, ID::menuItem({0, 2}));
  f.write([](auto& s) {
    s.currentEvent = OutlineFeature::CurrentEvent::scroll(OutlineFeature::ScrollEvent::toEnd);
  });
  EXPECT_FALSE(f.recording.store.state().currentEvent.has_value());
  EXPECT_EQ(f.sent<OutlineFeature::Action::DidPerformEvent>().size(), 2u);
  // Every layout pass reports the content height: group row 16, two rows of 28.
  f.view.outlineView()->doItemsLayout();
  const auto heights = f.sent<OutlineFeature::Action::DidChangeIntrinsicContentHeight>();
  ASSERT_FALSE(heights.empty());
  EXPECT_EQ(heights.back().height, 16 + 28 + 28);
}

}  // namespace

namespace {

// Sixty rows, 1680 px at 28 each, so they overflow the 400 px view and can be scrolled. The ids
// are the same for every prefix; lists made with different prefixes differ in their titles.
std::vector<OutlineItem> manyRows(const std::string& prefix) {
  std::vector<OutlineItem> out;
  for (int i = 0; i < 60; ++i) out.push_back(menuRow({0, 1, i}, prefix + std::to_string(i)));
  return out;
}

// Counts the running push effects by their shape: a child of the viewport whose class name is
// exactly QWidget and that holds a QVariantAnimation. The exact name leaves out labels, scroll
// bars and other subclasses that have a class name of their own.
int transitionsOver(QWidget* viewport) {
  int count = 0;
  for (QObject* child : viewport->children()) {
    if (std::string(child->metaObject()->className()) == "QWidget" &&
        child->findChild<QVariantAnimation*>()) {
      ++count;
    }
  }
  return count;
}

// Rows far from the top are found for the selection and the expansion: a row of a long list, and
// the sub-items of a row below it, whose own rows then report their places.
TEST(OutlineContainerView, SelectsAndExpandsRowsFarDownALongList) {
  ContainerFixture f;
  f.write([](auto& s) {
    auto rows = manyRows("row ");
    for (int i = 60; i < 100; ++i) rows.push_back(menuRow({0, 1, i}, "row " + std::to_string(i)));
    rows[50] =
        menuRow({0, 1, 50}, "Deep", {menuRow({0, 1, 50, 0}, "A"), menuRow({0, 1, 50, 1}, "B")});
    s.update.items = std::move(rows);
    s.update.expandedItemIDs = {ID::menuItem({0, 1, 50})};
    s.update.selection = ID::menuItem({0, 1, 50, 1});
  });
  auto* outline = f.view.outlineView();
  // 100 top rows and the two sub-items of "Deep". The selected "B" is row 1 under its parent but
  // number 52 in the visible order: 50 rows above "Deep", then "Deep" at 50, "A" at 51 and "B" at
  // 52.
  EXPECT_EQ(outline->visibleRowCount(), 102);
  const auto selections = f.sent<OutlineFeature::Action::DidChangeSelection>();
  ASSERT_FALSE(selections.empty());
  ASSERT_TRUE(selections.back().item.has_value());
  EXPECT_EQ(selections.back().item->id, ID::menuItem({0, 1, 50, 1}));
  const QModelIndex selected = outline->currentIndex();
  EXPECT_EQ(selected.row(), 1);
  EXPECT_EQ(selected.parent().row(), 50);
  EXPECT_FALSE(selected.parent().parent().isValid());
  EXPECT_EQ(outline->visibleRowNumber(selected), 52);
  // The height reported counts the sub-items shown, past the bottom of the view.
  const auto heights = f.sent<OutlineFeature::Action::DidChangeIntrinsicContentHeight>();
  ASSERT_FALSE(heights.empty());
  EXPECT_EQ(heights.back().height, 102 * 28);
  // Collapsed in the view itself, not through the state, and the new height must be reported just
  // the same: two rows fewer, 2800 instead of 2856.
  outline->collapse(selected.parent());
  EXPECT_EQ(f.sent<OutlineFeature::Action::DidChangeIntrinsicContentHeight>().back().height,
            100 * 28);

  f.write([](auto& s) { s.update.selection = ID::menuItem({0, 1, 90}); });
  EXPECT_EQ(f.sent<OutlineFeature::Action::DidChangeSelection>().back().item->id,
            ID::menuItem({0, 1, 90}));
  EXPECT_EQ(outline->currentIndex().row(), 90);
}

// Ranked results are made into rows only as the view reads them: a list of 5,000 lays out,
// paints, reaches a result far down and moves on from it with the keys while making a few
// screenfuls at most, and an equal ranking made again reloads nothing.
TEST(OutlineContainerView, MakesOnlyTheRankedRowsItShows) {
  ContainerFixture f;
  std::vector<OutlineItem> tree;
  std::vector<AppSession::FlatListEntry> entries;
  for (int i = 0; i < 5000; ++i) tree.push_back(menuRow({0, 1, i}, "row " + std::to_string(i)));
  // The matches hold pointers into tree and entries, so both vectors are filled completely before
  // the first ranking is made. Growing either one later would leave those pointers dangling.
  for (const auto& row : tree) entries.push_back(AppSession::FlatListEntry::make(row));
  const auto ranking = [&](double height) {
    std::vector<RankedRows::Match> matches;
    for (std::size_t i = 0; i < tree.size(); ++i) matches.push_back({&tree[i], &entries[i], 1, 0});
    OutlineItem style;
    style.rowHeight = height;
    // Called when a row is really needed. It copies the matched row and gives it the height of the
    // style, so rows already made and rows still unmade take the same space.
    auto make = [height](const RankedRows::Match& match, std::size_t) {
      OutlineItem row = *match.row;
      row.rowHeight = height;
      return row;
    };
    return std::make_shared<const RankedRows>(std::move(matches), make, style,
                                              std::vector<std::shared_ptr<const void>>{});
  };
  const OutlineItem group = makeGroupRowItem(GroupRow::search);
  const auto ranked = ranking(28);
  f.write([&](auto& s) {
    s.update.items = OutlineRows({group}, ranked);
    s.update.selection = ID::menuItem({0, 1, 0});
  });
  auto* outline = f.view.outlineView();
  outline->doItemsLayout();
  (void)f.view.grab();
  EXPECT_EQ(outline->visibleRowCount(), 5001);
  const auto heights = f.sent<OutlineFeature::Action::DidChangeIntrinsicContentHeight>();
  ASSERT_FALSE(heights.empty());
  EXPECT_EQ(heights.back().height, 16 + 5000 * 28) << "every ranked row has its height";
  EXPECT_LE(ranked->madeCount(), 20u) << "400 px of rows at 28 px each";

  // Ranked row 4000 is at model row 4001, since the group header takes row 0. Selecting it and
  // stepping down once may raise the number of rows made to 60 at most, far from the 4,000 above
  // it.
  f.write([](auto& s) { s.update.selection = ID::menuItem({0, 1, 4000}); });
  EXPECT_EQ(outline->currentIndex().row(), 4001);
  EXPECT_EQ(f.sent<OutlineFeature::Action::DidChangeSelection>().back().item->title, "row 4000");
  f.write([](auto& s) {
    s.currentEvent = OutlineFeature::CurrentEvent::key(QuorKit::NSEventValue::downArrow(0));
  });
  EXPECT_EQ(f.recording.store.state().selection, ID::menuItem({0, 1, 4001}));
  (void)f.view.grab();
  EXPECT_LE(ranked->madeCount(), 60u);

  // ranking(28) returns a different object over the same tree, so the view has to compare what the
  // lists hold and not their addresses. With a height of 40 the rows are styled differently and
  // one reload is due.
  const int reloads = f.view.reloadCount();
  f.write([&](auto& s) { s.update.items = OutlineRows({group}, ranking(28)); });
  EXPECT_EQ(f.view.reloadCount(), reloads) << "an equal ranking";
  f.write([&](auto& s) { s.update.items = OutlineRows({group}, ranking(40)); });
  EXPECT_EQ(f.view.reloadCount(), reloads + 1) << "rows styled otherwise";
}

TEST(OutlineContainerView, PushesOnlyWhenTheDirectionIsNew) {
  ContainerFixture f;
  auto* viewport = f.view.outlineView()->viewport();
  f.write([](auto& s) { s.update.items = manyRows("a"); });
  EXPECT_EQ(transitionsOver(viewport), 0);
  f.write([](auto& s) {
    s.update.items = manyRows("b");
    s.update.animation = OutlineAnimation::descend;
  });
  EXPECT_EQ(transitionsOver(viewport), 1);
  // The push finishes and removes itself.
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return transitionsOver(viewport) == 0; }));
  f.write([](auto& s) { s.update.items = manyRows("c"); });  // still descending: no push
  EXPECT_EQ(transitionsOver(viewport), 0);
  // Turning from descend to ascend is a new direction, so the push comes back.
  f.write([](auto& s) {
    s.update.items = manyRows("d");
    s.update.animation = OutlineAnimation::ascend;
  });
  EXPECT_EQ(transitionsOver(viewport), 1);
}

TEST(OutlineContainerView, PagingStopsAtTheEnds) {
  ContainerFixture f;
  f.write([](auto& s) { s.update.items = manyRows("row "); });
  // The scroll bar gets its range from the layout. Until then its maximum is 0 and every scroll
  // below would trivially stay at 0.
  f.view.outlineView()->doItemsLayout();
  QCoreApplication::processEvents();
  auto* bar = f.view.outlineView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Sends one scroll event and returns where the bar comes to rest. With no animation among the
  // bar's children none_of is true at once, so a scroll that moves nothing does not wait.
  const auto scroll = [&](OutlineFeature::ScrollEvent event) {
    f.write([event](auto& s) { s.currentEvent = OutlineFeature::CurrentEvent::scroll(event); });
    // The scroll is animated: its value is read once the animation has stopped.
    testsupport::waitUntilDispatching([&] {
      const auto animations = bar->findChildren<QAbstractAnimation*>();
      return std::none_of(animations.begin(), animations.end(), [](QAbstractAnimation* a) {
        return a->state() == QAbstractAnimation::Running;
      });
    });
    return bar->value();
  };
  EXPECT_EQ(scroll(OutlineFeature::ScrollEvent::pageUp), 0);  // at the top: nothing moves
  const int page = scroll(OutlineFeature::ScrollEvent::pageDown);
  // One page is the viewport's height in pixels. The 1680 px of rows leave more than a page below
  // the top, so this step is not cut short by the end of the list.
  EXPECT_EQ(page, f.view.outlineView()->viewport()->height());
  EXPECT_EQ(scroll(OutlineFeature::ScrollEvent::toEnd), bar->maximum());
  EXPECT_EQ(scroll(OutlineFeature::ScrollEvent::pageDown), bar->maximum());
  EXPECT_EQ(scroll(OutlineFeature::ScrollEvent::toBeginning), 0);
  EXPECT_EQ(f.sent<OutlineFeature::Action::DidPerformEvent>().size(), 5u);  // all acknowledged
}

// Qt 6.4's accessible tree makes a new interface for a cell each time one is asked for (by a
// reader listing the rows, by every selection event) and keeps every one while the view lives;
// the outline lets go of them when it hides. Its rows read the same afterwards, also once they
// change.
TEST(OutlineContainerView, HidingLetsGoOfTheAccessibleInterfacesOfItsCells) {
  ContainerFixture f;
  f.write([](auto& s) {
    s.update = sampleUpdate();
    s.update.expandedItemIDs = {ID::menuItem({0, 1})};
  });
  OutlineView& outline = *f.view.outlineView();
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&outline);
  ASSERT_NE(tree, nullptr);
  // Reads the names as a screen reader would, through the tree's children. Asking for a child is
  // what creates its interface, so the loop below calls this for that effect and ignores the
  // result.
  const auto rows = [&] {
    std::vector<std::string> names;
    for (int i = 0; i < tree->childCount(); ++i)
      if (QAccessibleInterface* cell = tree->child(i))
        names.push_back(cell->text(QAccessible::Name).toStdString());
    return names;
  };
  const std::vector<std::string> before = rows();
  // At least the five visible rows. The later check compares with this size and does not rely on
  // an exact number.
  ASSERT_GE(before.size(), 5u);
  const QAccessible::Id first = INT_MAX;  // below every id Qt hands out

  for (int showing = 0; showing < 40; ++showing) {
    f.view.show();
    rows();
    f.write([&](auto& s) {
      // Alternates between "Open" and "Edit", so that each showing changes the selection and
      // raises a selection event.
      s.update.selection = showing % 2 ? ID::menuItem({0, 2}) : ID::menuItem({0, 1, 1});
    });
    EXPECT_FALSE(accessibleCellsOf(outline, first).empty());
    f.view.hide();
  }
  EXPECT_EQ(accessibleCellsOf(outline, first).size(), 0u);

  f.view.show();
  // The tree interface obtained at the start is still in use here: hiding drops the interfaces of
  // the cells, while the one of the outline itself has to survive.
  EXPECT_EQ(rows(), before);
  f.write([](auto& s) { s.update.expandedItemIDs.clear(); });  // rows go away
  EXPECT_EQ(rows().size(), before.size() - 2);
  f.view.hide();
  EXPECT_EQ(accessibleCellsOf(outline, first).size(), 0u);
}

}  // namespace
