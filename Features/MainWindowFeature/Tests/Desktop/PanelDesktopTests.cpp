// The whole panel on a real X11 desktop: shown with a list of rows, it takes the keyboard, turns
// keys into actions, and its picture is written to $TAVREL_WINDOW_SCREENSHOT when that is set.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../ViewFixture.h"
#include "Features/BrowsingModePickerFeature/BrowsingModePickerView.h"
#include "Features/Global/Constants.h"
#include "Features/MainWindowFeature/MainView.h"
#include "Features/MainWindowFeature/MainWindow.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/OutlineFeature/OutlineView.h"
#include "Features/SearchFieldFeature/SearchFieldView.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"
#include "TestSupport/QtWait.h"

namespace {

using namespace Tavrel;
using ID = OutlineItem::ID;

// Builds a menu item row without a real menu. The parents {"File"} and the title "New Window" give
// the path File, New Window and the subtitle File; several parents would be joined by
// kPathSeparator.
OutlineItem row(IndexPath path, std::string title, std::vector<std::string> parents,
                std::string shortcut, int tag, double score) {
  OutlineItem item = makeIDOnlyOutlineItem(ID::menuItem(path));
  item.title = item.searchTitle = title;
  item.pathComponents = parents;
  item.pathComponents.push_back(title);
  for (std::size_t i = 0; i < parents.size(); ++i) {
    item.subtitle += (i ? std::string(kPathSeparator) : "") + parents[i];
  }
  item.isSubtitleHidden = false;
  item.commandLabel = shortcut;
  item.commandText = QuorKit::linuxShortcutText(shortcut);
  item.quickSelectData = tag >= 0 ? QuickSelectionData::numbered(tag) : QuickSelectionData::none();
  item.frecencyScore = score;
  item.imageID = ImageID::menuItem;
  item.rowHeight = 44;
  item.lineHeight = 17;
  item.textSize = 11;
  return item;
}

// Replaces the client the reducer reads: no position is remembered, so topLeftPoint stays empty
// and applyVisibility takes its centring branch, and a saved position is dropped.
platform::DependencySetup windowManager() {
  return [](platform::DependencyValues& values) {
    QuorKitPrivate::QuorAgentWindowManagerClient client;
    client.getTopLeftPoint = [](QuorKit::CGRect) { return std::optional<QuorKit::CGPoint>(); };
    client.setTopLeftPoint = [](QuorKit::CGRect, QuorKit::Screen) {};
    client.getPreferredScreen = [] { return std::optional<QuorKit::Screen>(); };
    values.set<QuorKitPrivate::QuorAgentWindowManagerClient>(client);
  };
}

// The stores of the panel's views, each keeping what it is sent, over one defaults store, and
// the panel window's own store.
struct PanelStores {
  // `setup` goes to the window's store alone; `height` is the panel's starting height and
  // `appName` the application name in the search field's state.
  explicit PanelStores(platform::DependencySetup setup, std::string appName = {}, double height = 0)
      : window{[&] {
                 MainWindowFeature::State s;
                 s.browsingMode = sharedBrowsingMode(defaults);
                 s.height = height;
                 return s;
               }(),
               MainWindowFeature::reduce, platform::StoreOptions{&executor, std::move(setup)}} {
    // Written straight into the state, with no action recorded; no view observes the store yet, so
    // none can miss the change.
    auto& state = const_cast<SearchFieldFeature::State&>(search.store.state());
    state.appInfo.name = std::move(appName);
  }

  // Comes first because members are initialised in declaration order, and the states of search,
  // picker and window all take their browsing mode from it.
  std::shared_ptr<platform::DefaultsStore> defaults = platform::DefaultsStore::inMemory();
  viewtest::RecordingStore<SearchFieldFeature> search{[this] {
    SearchFieldFeature::State s;
    s.browsingMode = sharedBrowsingMode(defaults);
    return s;
  }()};
  viewtest::RecordingStore<OutlineFeature> outline{OutlineFeature::State{}};
  viewtest::RecordingStore<BrowsingModePickerFeature> picker{
      BrowsingModePickerFeature::State{sharedBrowsingMode(defaults)}};
  viewtest::RecordingStore<MainViewFeature> mainView{MainViewFeature::State{}};
  platform::ManualExecutor executor;
  platform::Store<MainWindowFeature::State, MainWindowFeature::Action> window;
};

TEST(PanelDesktop, ShowsRowsAndTakesKeys) {
  QApplication& application = viewtest::app();
  PanelStores stores(windowManager(), "Mousepad");
  // The bindings follow declaration order, so a member added to or moved within PanelStores
  // changes this list and the one in the next test.
  auto& [defaults, search, outline, picker, mainView, executor, window] = stores;

  auto* searchView = new SearchFieldView(search.store);
  auto* outlineView = new OutlineContainerView(outline.store);
  auto* view = new MainView(searchView, new BrowsingModePickerView(picker.store), nullptr,
                            outlineView, mainView.store);
  // Declared after `stores`, so it is destroyed first and drops its observations while the stores
  // still exist. Its layout makes it the parent of `view`.
  MainWindow panel(window, view);

  OutlineUpdate update;
  update.items = {makeGroupRowItem(GroupRow::recents),
                  row({0, 1, 2}, "Save As\u2026", {"File"}, "\u2303\u21E7S", 0, 4),
                  makeGroupRowItem(GroupRow::menuItems),
                  row({0, 1, 0}, "New Window", {"File"}, "\u2303N", 1, 0),
                  row({0, 1, 1}, "Open Recent", {"File"}, "", 2, 2),
                  row({0, 2, 5}, "Find and Replace\u2026", {"Search"}, "\u2303R", 3, 0),
                  row({0, 3, 1}, "Word Wrap", {"View"}, "", 4, 0),
                  row({0, 4, 0}, "Preferences", {"Edit"}, "", 5, 0)};
  // Index 4 is Open Recent and index 3 New Window, as the group rows count too; the range covers
  // "New".
  update.items.edit()[4].mark = "\u2713";
  update.items.edit()[3].matchRanges = {{0, 3}};
  update.selection = ID::menuItem({0, 1, 0});
  auto& outlineState = const_cast<OutlineFeature::State&>(outline.store.state());
  outlineState.update = update;
  outlineState.itemCount = 8;
  outlineState.statusBarPath = {"File", "New Window"};
  // Writing through the const_cast notifies nobody; sending an action lets the outline see the new
  // state. This has to come before contentHeight() is read below.
  outline.store.send(OutlineFeature::Action::DidPerformEvent{});

  auto& state = const_cast<MainWindowFeature::State&>(window.state());
  state.height = outlineView->outlineView()->contentHeight() + MainView::kChromeHeight;
  state.isVisible = true;
  // Chosen because its reducer case only sets the browsing mode: the send brings the height and
  // visibility written above to the window's observers without changing either.
  window.send(MainWindowFeature::Action::ViewAsListMenuItemClicked{});

  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 5000));
  // The result is ignored, as the checks below report a failure. They hold only on a screen with
  // room for all the rows, since applyHeight cuts the height at the bottom of the available area.
  testsupport::waitUntilDispatching([&] { return panel.height() == int(state.height); });
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.height(), int(state.height));

  // Typing goes into the search field and comes out as actions.
  EXPECT_TRUE(
      testsupport::waitUntilDispatching([&] { return searchView->searchField()->hasFocus(); }));
  // Drops what was sent while the panel was being shown, leaving the actions of the keys.
  search.actions->clear();
  QTest::keyClicks(QApplication::focusWidget(), "new");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  std::vector<SearchFieldFeature::ViewAction> seen;
  for (const auto& a : *search.actions) {
    if (const auto* v = std::get_if<SearchFieldFeature::View>(&a.value)) seen.push_back(v->action);
  }
  ASSERT_FALSE(seen.empty());
  // Down was the last key, so its selector has to be the last view action, after those of the
  // typed letters.
  EXPECT_EQ(seen.back(),
            (SearchFieldFeature::ViewAction{SearchFieldFeature::ViewAction::DidPerformSelector{
                SearchFieldFeature::Selector::moveDown}}));
  QCoreApplication::processEvents();  // the keys' repaint, for the screenshot below

  if (const QByteArray path = qgetenv("TAVREL_WINDOW_SCREENSHOT"); !path.isEmpty()) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path)));
  }
  state.isVisible = false;
  window.send(MainWindowFeature::Action::ViewAsListMenuItemClicked{});
  EXPECT_TRUE(testsupport::waitUntilDispatching([&] { return !panel.isVisible(); }));
  (void)application;
}

// The hot key's next press does what its toggle will: while the panel is shown it closes it and
// hands the keyboard back, once it is going it opens it again. The grabber must know the latter
// before the window goes: a press the server delivers once the panel has gone, while this thread
// is still busy with the hiding, would otherwise close a panel that is gone and open none.
TEST(PanelDesktop, TheHotKeyIsToldThePanelGoesBeforeItsWindowGoes) {
  viewtest::app();
  using Kind = QuorKit::HotKeyHandOff::Kind;
  struct Told {
    Kind kind;
    bool windowShown;
  };
  std::vector<Told> told;
  const QWidget* panelWindow = nullptr;
  const platform::DependencySetup setup = [&](platform::DependencyValues& values) {
    windowManager()(values);
    QuorKit::HotKeyManagerClient hotKeys;
    hotKeys.setHandOff = [&](std::int64_t id, QuorKit::HotKeyHandOff handOff) {
      EXPECT_EQ(id, kPanelShortcutID);
      // panelWindow is still null while the constructor makes its call, so that entry records
      // false.
      told.push_back({handOff.kind, panelWindow != nullptr && panelWindow->isVisible()});
    };
    values.set<QuorKit::HotKeyManagerClient>(hotKeys);
  };
  // The height is above zero because applyHeight centres a panel without a remembered place only
  // once it has one.
  PanelStores stores(setup, {}, 200);
  auto& [defaults, search, outline, picker, mainView, executor, window] = stores;
  auto* view =
      new MainView(new SearchFieldView(search.store), new BrowsingModePickerView(picker.store),
                   nullptr, new OutlineContainerView(outline.store), mainView.store);
  // `setup` is needed here as well as in the store, because the constructor itself calls
  // setHandOff.
  auto panel = platform::withDependencies(
      setup, [&w = window, view] { return std::make_unique<MainWindow>(w, view); });
  panelWindow = panel.get();
  // The constructor's setHotKeyHandOff(false) is the first entry. That method returns early off
  // X11, so there the list would be empty and the test would stop here.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].kind, Kind::holdForWindow) << "before the first showing";

  auto& state = const_cast<MainWindowFeature::State&>(window.state());
  state.isVisible = true;
  window.send(MainWindowFeature::Action::ViewAsListMenuItemClicked{});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get(), 5000));
  ASSERT_EQ(told.size(), 2u);
  // The exact kind depends on whether a previous active window is known: giveToWindow if so,
  // otherwise the default of HotKeyHandOff.
  EXPECT_NE(told[1].kind, Kind::holdForWindow) << "a press while it shows closes it";
  EXPECT_TRUE(told[1].windowShown);

  state.isVisible = false;
  window.send(MainWindowFeature::Action::ViewAsListMenuItemClicked{});
  // Checked without waiting: applyVisibility runs within the send and has closed the window by the
  // time it returns.
  EXPECT_FALSE(panel->isVisible());
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2].kind, Kind::holdForWindow);
  // Holds only if setHandOff is called before close() in applyVisibility; with the two swapped,
  // isVisible() would already be false.
  EXPECT_TRUE(told[2].windowShown) << "the hot key was told after the window went";
}

}  // namespace
