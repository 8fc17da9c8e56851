/*
 * Checks the panel around the outline: its height and position on a screen, the window menu, the
 * overlay that replaces the content, the theme colours and the commands that change the browsing
 * mode. The geometry tests call plain functions with rectangles. The widget tests build a whole
 * panel in PanelFixture, where the search field, the picker and the window share one browsing mode
 * through the same in-memory defaults. Tests of the main view write its state directly and then
 * send an action, because the view takes over new state when its observers run.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <map>

#include "Features/BrowsingModePickerFeature/BrowsingModePickerView.h"
#include "Features/MainWindowFeature/MainView.h"
#include "Features/MainWindowFeature/MainWindow.h"
#include "Features/MainWindowFeature/WindowMenu.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/OutlineFeature/SeparatorView.h"
#include "Features/SearchFieldFeature/SearchFieldView.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"
#include "ViewFixture.h"

namespace {

using namespace Tavrel;

// The height is limited to the room between the panel's top and the lower edge of the screen: 1050
// - 200 = 850 on the first screen and 1080 + 1050 - 1300 = 830 on the second. A top outside the
// area does not shrink the panel, and a negative height becomes 0.
TEST(MainWindow, HeightStaysOnTheScreen) {
  struct Case {
    const char* name;
    double wanted;
    int top;
    QRect available;
    int expected;
  };
  const QRect primary(0, 0, 1920, 1050);
  // Its top is not 0, so the cases on it fail if the room is computed from the area's height
  // alone.
  const QRect below(0, 1080, 1920, 1050);  // a second screen under the first
  const Case cases[] = {
      {"fits", 382, 200, primary, 382},
      {"taller than the room below the top edge", 2000, 200, primary, 850},
      {"on the screen below", 382, 1300, below, 382},
      {"on the screen below, too tall", 2000, 1300, below, 830},
      {"top above the area", 382, -50, primary, 382},
      {"top below the area", 382, 5000, primary, 382},
      {"negative", -10, 200, primary, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampedPanelHeight(c.wanted, c.top, c.available), c.expected) << c.name;
  }
}

// Sideways the whole panel has to fit, so 1700 becomes 1920 - 640 = 1280. Downwards the fixed part
// is enough, as the rows can be cut. If the panel is wider than the screen, the left edge wins.
TEST(MainWindow, APanelPartlyOffItsScreenComesBackWhole) {
  struct Case {
    const char* name;
    QRect frame;
    QPoint expected;
  };
  const QRect screen(0, 0, 1920, 1050);
  // The lowest top edge that still leaves room for the panel's chrome, the part that is there
  // without any rows.
  const int lowest = 1050 - MainView::kChromeHeight;
  const Case cases[] = {
      {"on the screen", QRect(640, 200, 640, 400), QPoint(640, 200)},
      {"centre past the left edge", QRect(-460, 266, 640, 400), QPoint(0, 266)},
      {"past the right edge", QRect(1700, 266, 640, 400), QPoint(1280, 266)},
      {"top above the screen", QRect(640, -90, 640, 400), QPoint(640, 0)},
      {"top below the screen", QRect(640, 1200, 640, 400), QPoint(640, lowest)},
      // Taller than the room below its top: its rows are cut, it is not moved up.
      {"rows reaching below the screen", QRect(640, 900, 640, 400), QPoint(640, 900)},
      {"wider than the screen", QRect(-100, 10, 2500, 400), QPoint(0, 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholePanelPosition(c.frame, screen), c.expected) << c.name;
  }
  // The frame starts left of this screen, at 1700, and is pulled in to the screen's own left edge
  // at 1920 and not to 0. The top is limited by this screen's height of 1024.
  EXPECT_EQ(wholePanelPosition(QRect(1700, 1200, 640, 400), QRect(1920, 0, 1280, 1024)),
            QPoint(1920, 1024 - MainView::kChromeHeight))
      << "on a second screen";
}

TEST(WindowMenu, ItemsAndKeys) {
  viewtest::app();
  QObject owner;
  const auto items = makeWindowMenuItems(&owner);
  const auto top = items.topLevel();
  ASSERT_EQ(top.size(), 7);
  EXPECT_TRUE(top[0]->text().startsWith("Show "));
  EXPECT_TRUE(top[1]->isSeparator());
  // The reveal item and the quick select submenu start out hidden, before any window is connected
  // to them.
  EXPECT_FALSE(items.revealMenuItem->isVisible());
  // In a menu text, what follows the tab is drawn in the shortcut column, so the keys are part of
  // the text compared here.
  EXPECT_EQ(items.revealMenuItem->text(), "Reveal Menu Item\tCtrl+Return");
  EXPECT_EQ(items.focusSearchField->text(), "Move Focus to Search Field\tCtrl+F");
  EXPECT_EQ(items.view->menu()->actions(),
            (QList<QAction*>{items.viewAsList, items.viewAsOutline}));
  EXPECT_FALSE(items.quickSelect->isVisible());
  for (int i = 0; i < 9; ++i) {
    // The data counts from 0 and the label from 1: the entry with data 2 reads "Item 3" and shows
    // Ctrl+3. The data is the index that quick select passes on.
    EXPECT_EQ(items.quickSelectItems[i]->data().toInt(), i);
    EXPECT_EQ(items.quickSelectItems[i]->text(), QStringLiteral("Item %1\tCtrl+%1").arg(i + 1));
  }
}

// A complete panel on recording stores. Members are built in the order they are declared: the
// defaults before the stores whose state reads them, the stores before the views made on them, and
// the view before the window that takes it.
struct PanelFixture {
  QApplication& application = viewtest::app();
  std::shared_ptr<platform::DefaultsStore> defaults = platform::DefaultsStore::inMemory();
  // The lambda runs at once, while the fixture is being built, and reads defaults. That works
  // because defaults is declared above it.
  viewtest::RecordingStore<SearchFieldFeature> search{[this] {
    SearchFieldFeature::State s;
    s.browsingMode = sharedBrowsingMode(defaults);
    return s;
  }()};
  viewtest::RecordingStore<OutlineFeature> outline{OutlineFeature::State{}};
  viewtest::RecordingStore<BrowsingModePickerFeature> picker{
      BrowsingModePickerFeature::State{sharedBrowsingMode(defaults)}};
  viewtest::RecordingStore<MainViewFeature> mainView{MainViewFeature::State{}};
  viewtest::RecordingStore<MainWindowFeature> window{[this] {
    MainWindowFeature::State s;
    s.browsingMode = sharedBrowsingMode(defaults);
    return s;
  }()};
  SearchFieldView* searchView = new SearchFieldView(search.store);
  BrowsingModePickerView* pickerView = new BrowsingModePickerView(picker.store);
  OutlineContainerView* outlineView = new OutlineContainerView(outline.store);
  QToolButton* menuButton = new QToolButton;
  MainView* view = new MainView(searchView, pickerView, menuButton, outlineView, mainView.store);
  MainWindow panel{window.store, view};
  QObject menuOwner;
  WindowMenuItems items = makeWindowMenuItems(&menuOwner);

  PanelFixture() {
    panel.connectMenuItems(items);
    view->connectMenuItems(items);
  }
  // A view still in the panel is left to its Qt parent. One that a test took out with
  // setParent(nullptr) has no owner and is deleted here, in the destructor's body, while the
  // stores it uses still exist.
  ~PanelFixture() {
    if (!view->parent()) delete view;
  }
};

TEST(MainView, OverlayReplacesTheContent) {
  PanelFixture f;
  f.view->setParent(nullptr);  // shown alone: the panel itself needs a desktop
  f.view->resize(640, 300);
  f.view->show();
  EXPECT_TRUE(f.view->noTargetAppView()->isHidden());
  // Later steps change the state through this same reference. Nothing shows in the view until an
  // action has been sent.
  auto& state = const_cast<MainViewFeature::State&>(f.mainView.store.state());
  state.overlay = MainViewFeature::State::Overlay::noTargetApp;
  state.separatorColor = ThemeColor{1, 0, 0, 1};
  state.noTargetAppSecondaryColor = ThemeColor{0.8, 0, 0, 1};
  f.mainView.store.send(MainViewFeature::Action{});
  QCoreApplication::processEvents();
  // The overlay's symbol is drawn, in the secondary colour.
  const QImage symbol = f.view->noTargetAppView()->imageView()->pixmap().toImage();
  int tinted = 0;
  for (int y = 0; y < symbol.height(); ++y) {
    for (int x = 0; x < symbol.width(); ++x) {
      const QColor c = symbol.pixelColor(x, y);
      // The red of 0.8 is 204 out of 255, and a few steps are allowed for rounding. Half
      // transparent pixels on the symbol's edges are left out by the alpha limit.
      if (c.alpha() > 200 && std::abs(c.red() - 204) <= 8 && c.green() <= 8 && c.blue() <= 8) {
        ++tinted;
      }
    }
  }
  EXPECT_GT(tinted, 20) << "no symbol in the secondary colour";
  EXPECT_FALSE(f.view->noTargetAppView()->isHidden());
  EXPECT_TRUE(f.pickerView->isHidden());
  // The search field and the menu button stay, above the overlay: what is typed is kept for the
  // application that comes to the front, and Settings and Quit remain in reach.
  EXPECT_TRUE(f.menuButton->isVisible());
  // childAt() returns the topmost visible child at a point, so this fails if the overlay covers
  // the button even while the button counts as visible. The centre is first mapped into the view's
  // coordinates.
  EXPECT_EQ(f.view->childAt(f.menuButton->mapTo(f.view, f.menuButton->rect().center())),
            f.menuButton);
  auto* field = f.searchView->searchField();
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(f.view->childAt(field->mapTo(f.view, field->rect().center())), field);
  EXPECT_TRUE(f.view->separator()->isHidden());
  EXPECT_TRUE(f.outlineView->isHidden());
  // The overlay fills its parent except for a margin of 20 on each side.
  EXPECT_EQ(f.view->noTargetAppView()->geometry(),
            f.view->noTargetAppView()->parentWidget()->rect().adjusted(20, 20, -20, -20));
  EXPECT_EQ(f.view->separator()->color(), (ThemeColor{1, 0, 0, 1}));
  EXPECT_EQ(f.view->header()->height(), MainView::kHeaderHeight);
  EXPECT_EQ(f.view->noTargetAppView()->subtitleLabel()->text(),
            "  The menu bar owning app is unavailable or unresponsive. Switch to a different app "
            "or try again later.");
  // With the desktop in front nothing is unavailable: no application is in front.
  state.overlay = MainViewFeature::State::Overlay::noAppInFront;
  f.mainView.store.send(MainViewFeature::Action{});
  EXPECT_FALSE(f.view->noTargetAppView()->isHidden());
  EXPECT_EQ(f.view->noTargetAppView()->titleLabel()->text(), "No Menu Bar App");
  EXPECT_EQ(f.view->noTargetAppView()->subtitleLabel()->text(),
            "  No application is in front. Switch to an application and try again.");

  // Changing the effect rebuilds the effect view once. The second action below sends the same
  // state again and must not add another rebuild.
  const int rebuilds = f.view->effectView()->rebuildCount();
  state.overlay.reset();
  state.isGlassEffectEnabled = !state.isGlassEffectEnabled;
  f.mainView.store.send(MainViewFeature::Action{});
  EXPECT_TRUE(f.view->noTargetAppView()->isHidden());
  EXPECT_FALSE(f.searchView->isHidden());
  EXPECT_FALSE(f.pickerView->isHidden());
  EXPECT_EQ(f.view->effectView()->rebuildCount(), rebuilds + 1);
  f.mainView.store.send(MainViewFeature::Action{});
  EXPECT_EQ(f.view->effectView()->rebuildCount(), rebuilds + 1);  // same effect: no rebuild
}

// The typed query, the overlay's texts and the surface take the theme's colours, and text keeps
// 4.5:1 contrast on the surface in every built-in theme (the Solarized themes' stored colours are
// below it and are drawn darker or lighter).
TEST(MainView, EveryBuiltInThemeColoursTheQueryAndTheSurface) {
  // A new fixture for each theme, so no colour or cached surface carries over from the theme
  // before.
  for (const auto& theme : TavrelSettings::builtInThemes()) {
    SCOPED_TRACE(theme.name);
    PanelFixture f;
    f.view->setParent(nullptr);
    f.view->resize(640, 200);
    auto& state = const_cast<MainViewFeature::State&>(f.mainView.store.state());
    state.noTargetAppSecondaryColor = theme.secondaryText;
    state.noTargetAppTitleColor = theme.text;
    state.separatorColor = theme.border;
    state.isGlassEffectEnabled = theme.isGlassEffectEnabled;
    state.backgroundColor = theme.background;
    f.mainView.store.send(MainViewFeature::Action{});
    f.searchView->searchField()->setText(QStringLiteral("zoom"));
    f.view->show();
    QCoreApplication::processEvents();
    // Converted to a format without alpha, so the pixels can be compared with the opaque surface
    // colour by name.
    const QImage image = f.view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor surface = TavrelSettings::panelSurface(theme);
    // A spot of the header left of the picker holds nothing but the surface.
    EXPECT_EQ(QColor(image.pixel(f.view->width() / 2, 4)).name(), surface.name());
    const QRect field(f.searchView->searchField()->mapTo(f.view, QPoint(0, 0)),
                      f.searchView->searchField()->size());
    // The field shows the surface through it, and its text stands out from it.
    std::map<QRgb, int> counts;
    // 1 is the ratio of a colour with itself, the lowest there is. The strongest pixel is what
    // counts, since the smoothed edges of the glyphs are blends of text and surface with less
    // contrast.
    double strongest = 1;
    for (int y = field.top(); y <= field.bottom(); ++y) {
      for (int x = field.left(); x <= field.right(); ++x) {
        ++counts[image.pixel(x, y)];
        strongest =
            std::max(strongest, QuorKitPrivate::contrastRatio(QColor(image.pixel(x, y)), surface));
      }
    }
    // The most frequent colour in the field is its background, as four letters cover far less of
    // it than the space around them.
    const auto behind = std::max_element(counts.begin(), counts.end(),
                                         [](auto a, auto b) { return a.second < b.second; });
    EXPECT_EQ(QColor(behind->first).name(), surface.name()) << "behind the typed query";
    EXPECT_GE(strongest, QuorKitPrivate::kMinimumTextContrast) << "the typed query";
    f.view->hide();
  }
}

// The browsing mode is changed once from the menu and once from the picker. Both ways end in the
// shared value, and the side that was not used has to follow it.
TEST(MainWindow, ViewCommandsPickerAndQuickSelect) {
  PanelFixture f;
  EXPECT_EQ(f.pickerView->selectedSegment(), 0);
  EXPECT_TRUE(f.items.viewAsList->isChecked());
  f.items.viewAsOutline->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(sharedBrowsingMode(f.defaults).get(), BrowsingMode::outline);
  EXPECT_EQ(f.pickerView->selectedSegment(), 1);  // moved without a click
  EXPECT_TRUE(f.items.viewAsOutline->isChecked());
  EXPECT_FALSE(f.items.viewAsList->isChecked());
  f.pickerView->segment(0)->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(sharedBrowsingMode(f.defaults).get(), BrowsingMode::list);
  EXPECT_TRUE(f.items.viewAsList->isChecked());

  // Cleared so that front() is the first action of the quick select and not one left from the mode
  // changes.
  f.window.actions->clear();
  f.items.quickSelectItems[2]->trigger();
  ASSERT_FALSE(f.window.actions->empty());
  using A = MainWindowFeature::Action;
  // The third item carries index 2. The window's feature receives the click first and then passes
  // the same index up in a Delegate, which is why the last action is compared too.
  EXPECT_EQ(f.window.actions->front(), A(A::QuickSelectMenuItemClicked{2}));
  EXPECT_EQ(f.window.actions->back(), A(A::Delegate{A::Delegate::QuickSelectMenuItemClicked{2}}));
}

}  // namespace
