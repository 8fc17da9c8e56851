// The root feature through the test store, every client a recorded double: a target appears and
// is read, the panel is shown, the user types, ranks, descends and presses, and the outside world
// changes under it.

#include "Features/AppFeature/Tests/AppWorld.h"
#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"

namespace Tavrel::testing {
namespace {

using ID = OutlineItem::ID;
using Delegate = SearchFieldFeature::DelegateAction;

class AppFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings persist in the test's defaults domain: every test starts from the defaults.
    sharedBrowsingMode().set(BrowsingMode::list);
    platform::Shared<bool>(TavrelSettings::clearSearchStateImmediatelySetting()).set(false);
    platform::Shared<std::vector<std::string>>(TavrelSettings::globalShortcutExcludedAppsSetting())
        .set({});
    platform::Shared<TavrelSettings::RuleDictionaries>(TavrelSettings::menuBarRulesSetting())
        .set({});
    world.menus[100] = editorMenus();
    store = std::make_unique<Store>(State{}, AppFeature::body(), world.dependencies());
  }

  // The editor takes the menu bar and its menus are read.
  void openEditor() {
    editorTakesTheMenuBar();
    receiveEditorRead();
  }

  // The editor takes the menu bar for the first time: its menus are being read.
  void editorTakesTheMenuBar() {
    store->send(AppFeature::MenuBarOwnerChanged{editorApp()}, [&](State& s) {
      s.targetApp = editorApp();
      s.searchField.appInfo = {"Editor", std::nullopt};
      s.sessions[100] = AppSession::make("org.example.Editor");
      s.sessions[100].isFetching = true;
      takeComputedRows(s, store->state());
    });
  }

  void receiveEditorRead() {
    store->receive(AppFeature::MenuBarFetchEnded{100, world.menus[100]}, [&](State& s) {
      s.sessions[100].isFetching = false;
      s.sessions[100].menuBarResult = world.menus[100];
      takeComputedRows(s, store->state());
    });
  }

  // Shows the panel (the target's menu bar is read again).
  void activate() {
    const bool wasVisible = store->state().window.isVisible;
    store->send(AppFeature::Toggle{}, [&](State& s) { expectShown(s); });
    (void)wasVisible;
    receiveRead();
  }

  // What a showing changes: the panel on screen, taking the keyboard, and the target read again.
  void expectShown(State& s) {
    s.window.isVisible = true;
    s.window.topLeftPoint = QuorKit::CGPoint{40, 600};
    s.searchField.shouldFocus = true;
    if (auto* session = s.lookUpSession(s.targetPID())) session->isFetching = true;
    adoptRestoredSearch(s);
    takeComputedRows(s, store->state());
  }

  // The showing's read of the target ends.
  void receiveRead() {
    if (!store->state().targetApp) return;
    store->receive<AppFeature::MenuBarFetchEnded>([&](State& s) {
      auto& session = s.sessions.at(*s.targetPID());
      session.isFetching = false;
      session.menuBarResult = store->state().sessions.at(*s.targetPID()).menuBarResult;
      takeComputedRows(s, store->state());
    });
  }

  // Shows the editor's panel with `action` (Toggle, Activate) while the read it asks for is still
  // going (world.fetchDelay).
  void showWhileReading(Action action) {
    store->send(std::move(action), [&](State& s) {
      s.window.isVisible = true;
      s.window.topLeftPoint = QuorKit::CGPoint{40, 600};
      s.searchField.shouldFocus = true;
      s.sessions[100].isFetching = true;
      takeComputedRows(s, store->state());
    });
  }

  // The panel loses key status: the window feature stores the frame and reports the panel gone,
  // and the target's search state is saved with the date.
  void deactivate() {
    store->send(AppFeature::Window{MainWindowFeature::Action::DidResignKey{{}, std::nullopt}},
                [&](State& s) { s.window.isVisible = false; });
    store->receive<AppFeature::Window>([&](State& s) {
      if (auto* session = s.lookUpSession(s.targetPID())) {
        session->isFetching = false;  // a read still going is cancelled
        session->scope = s.scope;
        session->query = s.searchField.query;
        session->selectionID = s.outline.selection;
        session->expandedItemIDs = s.outline.expandedItems;
        session->saveDate = world.now;
      }
    });
  }

  // Whatever the 60-second rule decided is asserted by the tests themselves.
  void adoptRestoredSearch(State& s) {
    s.scope = store->state().scope;
    s.searchField.query = store->state().searchField.query;
  }

  void type(const std::string& text) {
    store->send(typed(text));
    store->receive<AppFeature::SearchField>([&](State& s) {
      s.searchField.query = text;
      takeComputedRows(s, store->state());
    });
  }

  void select(const ID& id) {
    const OutlineItem* row = store->state().findOutlineItem(id);
    ASSERT_NE(row, nullptr);
    store->send(AppFeature::Outline{OutlineFeature::Action::DidChangeSelection{*row}},
                [&](State& s) {
                  s.outline.selection = id;
                  s.outline.statusBarPath = row->pathComponents;
                });
  }

  // Return on the selected row: the panel hides and the row's press starts.
  void returnStartsPress() {
    store->send(pressedReturn(), [&](State& s) {
      s.window.isVisible = false;
      s.pressesUnderWay = 1;
      takeComputedRows(s, store->state());
    });
  }

  // The press that a Return started reports its end, with the URL of the item when it ran (the
  // target's, process 100): then, and only then, it counts as a visit.
  void pressEnded(std::optional<std::string> ranURL = std::nullopt) {
    AppFeature::PressEnded ended;
    if (ranURL) ended.ran = AppFeature::PressEnded::Ran{100, *ranURL};
    store->receive(ended, [&](State& s) {
      --s.pressesUnderWay;
      if (ranURL) takeComputedRows(s, store->state());
    });
  }

  const State& state() const { return store->state(); }

  World world;
  std::unique_ptr<Store> store;
};

// The application that comes to the front is read at once, so that the first showing over it has
// its rows while its own read is under way. Only a read for the panel on screen listens to change
// events: while anyone listens, GTK applications run with G_DEBUG=fatal-criticals abort on some
// of their own changes.
TEST_F(AppFeatureTest, OwnerChangeReadsWithoutListeningAndEachShowingReadsAgainListening) {
  openEditor();
  ASSERT_EQ(world.fetches.size(), 1u);
  EXPECT_EQ(world.fetches[0].appName, "Editor");
  EXPECT_EQ(world.fetches[0].bundleIdentifier, "org.example.Editor");
  EXPECT_FALSE(world.fetches[0].listensForChanges) << "read with the panel hidden";
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start"}));

  world.fetchDelay = 2s;
  showWhileReading(AppFeature::Toggle{});
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Menu Items", "File", "Edit"}))
      << "the first showing has the arrival's rows before its own read ends";
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 0}));
  EXPECT_EQ(state().outline.update.items[1].quickSelectData.label, "\u23031");
  world.clock->runAll();
  store->receive<AppFeature::MenuBarFetchEnded>([&](State& s) {
    s.sessions[100].isFetching = false;
    takeComputedRows(s, store->state());
  });
  EXPECT_TRUE(state().outline.isProgressIndicatorHidden);
  ASSERT_EQ(world.fetches.size(), 2u) << "every activation reads the target's menu bar again";
  EXPECT_TRUE(world.fetches[1].listensForChanges);
  EXPECT_EQ(world.preferredSourceActivations, 1);
  EXPECT_EQ(world.activationSignals, 1);
  deactivate();
}

// The hot key the moment another application came to the front: the workspace has looked since
// the key went down, the application watcher's word comes after the key. The panel shows over
// the workspace's owner, and the word that follows changes nothing.
TEST_F(AppFeatureTest, TheHotKeyShowsOverTheWorkspacesOwnerAheadOfTheWatchersWord) {
  openEditor();
  world.menus[200] = editorMenus();
  world.menuBarOwner = std::make_shared<QuorKit::NSRunningApplication>(
      QuorKit::NSRunningApplication::Description{200, 1, "org.example.Other", "Other"},
      QuorKit::NSRunningApplication::State{});
  store->send(AppFeature::Toggle{}, [&](State& s) {
    s.sessions[100].saveDate = world.now;
    s.sessions[100].selectionID = ID::menuItem({0, 0});
    s.targetApp = otherApp();
    s.searchField.appInfo = {"Other", std::nullopt};
    s.sessions[200] = AppSession::make("org.example.Other");
    s.sessions[200].isFetching = true;
    s.window.isVisible = true;
    s.window.topLeftPoint = QuorKit::CGPoint{40, 600};
    s.searchField.shouldFocus = true;
    adoptRestoredSearch(s);
    takeComputedRows(s, store->state());
  });
  store->receive<AppFeature::MenuBarFetchEnded>([&](State& s) {
    s.sessions[200].isFetching = false;
    s.sessions[200].menuBarResult = world.menus[200];
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(state().targetApp, otherApp());
  EXPECT_EQ(state().searchField.appInfo.name, "Other");
  ASSERT_EQ(world.fetches.size(), 2u) << "the editor's arrival, then the showing's read alone";
  EXPECT_EQ(world.fetches[1].pid, 200);
  EXPECT_TRUE(world.fetches[1].listensForChanges);
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start", "start"}));

  type("e");
  store->send(AppFeature::MenuBarOwnerChanged{otherApp()});
  EXPECT_EQ(state().searchField.query, "e") << "the late word restored the session";
  EXPECT_EQ(world.fetches.size(), 2u);
  EXPECT_EQ(world.hotKeyCalls.size(), 2u);
  deactivate();
}

// Words of the watcher while the panel is up, over the editor with a query typed: a window that
// mapped and took the focus named another owner. The panel keeps its target, rows and query, and
// Return presses in the editor; the last word becomes the target once the panel has hidden, read
// as an owner change with the panel hidden is.
TEST_F(AppFeatureTest, AnOwnerNamedWhileThePanelIsUpIsTheTargetOnlyOnceItHides) {
  const struct {
    const char* name;
    std::vector<std::optional<RunningApplication>> words;
    std::optional<RunningApplication> afterHiding;
  } cases[] = {
      {"another application", {otherApp()}, otherApp()},
      {"another, then the editor again", {otherApp(), editorApp()}, editorApp()},
      {"the desktop", {std::nullopt}, std::nullopt},
  };
  world.menus[200] = editorMenus();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    store = std::make_unique<Store>(State{}, AppFeature::body(), world.dependencies());
    world.clicks.clear();
    world.fetchDelay = 0s;
    openEditor();
    activate();
    type("copy");
    const auto fetches = world.fetches.size();
    const auto hotKeyCalls = world.hotKeyCalls.size();
    for (const auto& word : row.words) {
      store->send(AppFeature::MenuBarOwnerChanged{word}, [&](State& s) {
        if (word == editorApp())
          s.ownerNamedWhileShown.reset();
        else
          s.ownerNamedWhileShown = State::NamedOwner{word};
      });
    }
    EXPECT_EQ(state().targetApp, editorApp());
    EXPECT_EQ(state().searchField.query, "copy");
    EXPECT_EQ(world.fetches.size(), fetches) << "nothing else is read while the panel is up";

    returnStartsPress();
    pressEnded(urlOf({"Edit", "Copy"}));
    ASSERT_EQ(world.clicks.size(), 1u);
    EXPECT_EQ(world.clicks[0].first, 100) << "the Return pressed in another application";

    const bool retargets = row.afterHiding != editorApp();
    world.fetchDelay = 2s;  // the new target's read is still going as the hiding is asserted
    store->send(AppFeature::Window{MainWindowFeature::Action::DidResignKey{{}, std::nullopt}},
                [&](State& s) { s.window.isVisible = false; });
    store->receive<AppFeature::Window>([&](State& s) {
      auto& editor = s.sessions[100];
      editor.scope = s.scope;
      editor.query = "copy";
      editor.selectionID = s.outline.selection;
      editor.expandedItemIDs = s.outline.expandedItems;
      editor.saveDate = world.now;
      s.ownerNamedWhileShown.reset();
      if (retargets) {
        s.targetApp = row.afterHiding;
        s.searchField.appInfo = row.afterHiding
                                    ? SearchFieldFeature::State::AppInfo{"Other", std::nullopt}
                                    : SearchFieldFeature::State::AppInfo{};
        s.scope = AppSession::Scope::root();
        s.searchField.query.clear();
        s.outline.selection.reset();
        s.outline.expandedItems.clear();
        if (row.afterHiding) {
          s.sessions[200] = AppSession::make("org.example.Other");
          s.sessions[200].isFetching = true;
        }
      }
      takeComputedRows(s, store->state());
    });
    EXPECT_EQ(world.hotKeyCalls.size(), hotKeyCalls + (retargets ? 1 : 0));
    if (row.afterHiding == otherApp()) {
      ASSERT_EQ(world.fetches.size(), fetches + 1);
      EXPECT_EQ(world.fetches.back().pid, 200);
      EXPECT_FALSE(world.fetches.back().listensForChanges) << "read as with the panel hidden";
      world.clock->runAll();
      store->skipReceivedActions();
    } else {
      EXPECT_EQ(world.fetches.size(), fetches);
    }
  }
}

// The workspace's owner at the key is one the person keeps the key for: no panel over it.
TEST_F(AppFeatureTest, TheHotKeyOverAnExcludedOwnerTheWatcherHasNotNamedShowsNothing) {
  platform::Shared<std::vector<std::string>>(TavrelSettings::globalShortcutExcludedAppsSetting())
      .set({"org.example.Other"});
  openEditor();
  world.menuBarOwner = std::make_shared<QuorKit::NSRunningApplication>(
      QuorKit::NSRunningApplication::Description{200, 1, "org.example.Other", "Other"},
      QuorKit::NSRunningApplication::State{});
  store->send(AppFeature::Toggle{}, [&](State& s) {
    s.targetApp = otherApp();
    s.searchField.appInfo = {"Other", std::nullopt};
    s.sessions[100].saveDate = world.now;
    s.sessions[100].selectionID = ID::menuItem({0, 0});
    s.sessions[200] = AppSession::make("org.example.Other");
    takeComputedRows(s, store->state());
  });
  EXPECT_FALSE(state().window.isVisible);
  EXPECT_EQ(world.fetches.size(), 1u) << "only the editor's";
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start", "stop"}));
}

// One stored rule the engine would refuse must not cost every menu its read: it is left out, and
// the other rules still apply.
TEST_F(AppFeatureTest, ARuleWhoseConditionDoesNotParseIsLeftOutOfTheRead) {
  using TavrelSettings::MenuBarRule;
  const auto secret =
      *MenuBarRule::make("00000000-0000-4000-8000-000000000001", "Secret", R"(title == "Secret")");
  const auto broken =
      *MenuBarRule::make("00000000-0000-4000-8000-000000000002", "Broken", "title ===");
  platform::Shared<TavrelSettings::RuleDictionaries>(TavrelSettings::menuBarRulesSetting())
      .set(TavrelSettings::dictionariesFromRules({broken, secret}));
  openEditor();
  ASSERT_EQ(world.fetches.size(), 1u);
  EXPECT_EQ(world.fetches[0].predicates, std::vector<std::string>{secret.predicate});
}

// The list shows a submenu as one row with the number of its entries: its rows carry that number,
// not the entries (a big menu's rows would otherwise take the whole tree into every copy of the
// update). Entries excluded by a rule are not counted.
TEST_F(AppFeatureTest, ListRowsCarryTheNumberOfTheirEntriesNotTheEntries) {
  openEditor();
  for (const std::string query : {"", "e"}) {
    if (!query.empty()) type(query);
    std::map<std::string, std::size_t> counts;
    for (const auto& row : state().outline.update.items) {
      EXPECT_TRUE(row.children.empty()) << row.title;
      counts[row.title] = row.hiddenChildCount;
    }
    EXPECT_EQ(counts["Edit"], 2u) << "query \"" << query << "\"";
    if (query.empty()) {
      EXPECT_EQ(counts["File"], 3u);
    }
  }
}

TEST_F(AppFeatureTest, ReturningToACachedTargetShowsItsRowsWithoutReadingAgain) {
  openEditor();
  world.menus[200] = MenuBarError(MenuBarError::timedOut);
  store->send(AppFeature::MenuBarOwnerChanged{otherApp()}, [&](State& s) {
    s.sessions[100].saveDate = world.now;
    s.sessions[100].selectionID = ID::menuItem({0, 0});
    s.targetApp = otherApp();
    s.searchField.appInfo = {"Other", std::nullopt};
    s.sessions[200] = AppSession::make("org.example.Other");
    s.sessions[200].isFetching = true;
    takeComputedRows(s, store->state());
  });
  store->receive<AppFeature::MenuBarFetchEnded>([&](State& s) {
    s.sessions[200].isFetching = false;
    s.sessions[200].menuBarResult = MenuBarError(MenuBarError::timedOut);
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(shownTitles(state()),
            (std::vector<std::string>{
                "Menu Items", std::string(AppError::menuBar(MenuBarError::timedOut).message())}));
  EXPECT_EQ(state().outline.selection, std::nullopt) << "only the permission error is selectable";

  world.now += 5s;
  store->send(AppFeature::MenuBarOwnerChanged{editorApp()}, [&](State& s) {
    s.sessions[200].saveDate = world.now;
    s.targetApp = editorApp();
    s.searchField.appInfo = {"Editor", std::nullopt};
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(world.fetches.size(), 2u) << "a successful read is shown from the session";
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Menu Items", "File", "Edit"}));
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 0}));
}

TEST_F(AppFeatureTest, AnOwnerInTheDisabledApplicationsStopsTheHotKey) {
  platform::Shared<std::vector<std::string>>(TavrelSettings::globalShortcutExcludedAppsSetting())
      .set({"org.example.Other"});
  world.menus[200] = editorMenus();
  openEditor();
  // Only the hot key matters here: the rows of these owner changes are covered above.
  auto anyChange = [&](State& s) { s = store->state(); };
  store->send(AppFeature::MenuBarOwnerChanged{otherApp()}, anyChange);
  store->skipReceivedActions();
  store->send(AppFeature::MenuBarOwnerChanged{std::nullopt}, anyChange);
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start", "stop", "start"}));
  EXPECT_EQ(state().mainView.overlay, MainViewFeature::State::Overlay::noAppInFront);
}

// The application in front is added to "Disable in Apps…" (or taken off it): the hot key is let go
// (or taken again) at once, not when another application comes to the front.
TEST_F(AppFeatureTest, TheApplicationInFrontDisabledOrEnabledLetsGoOrTakesTheHotKeyAtOnce) {
  platform::Shared<std::vector<std::string>> disabled(
      TavrelSettings::globalShortcutExcludedAppsSetting());
  store->send(AppFeature::DidFinishLaunching{}, [&](State& s) { s = store->state(); });
  store->skipReceivedActions();
  openEditor();
  world.hotKeyCalls.clear();
  disabled.set({"org.example.Other"});
  store->receive<AppFeature::ExcludedAppsChanged>();
  disabled.set({"org.example.Other", *editorApp().bundleIdentifier});
  store->receive<AppFeature::ExcludedAppsChanged>();
  disabled.set({"org.example.Other"});
  store->receive<AppFeature::ExcludedAppsChanged>();
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start", "stop", "start"}));
  store->send(AppFeature::DidTerminate{});
  store->finish();
}

// A stored shortcut another program holds is reported on the desktop in the words of this one.
TEST_F(AppFeatureTest, AShortcutThatCannotBeRegisteredIsNotifiedInLinuxWords) {
  world.hotKeyStatus = QuorKit::HotKeyStatus::failedToRegister(
      {QuorKit::Key::space, QuorKit::Modifiers::fromCarbon(QuorKit::Modifiers::kCarbonOption)},
      QuorKit::HotKeyManagerError::carbonHotKeyExists);
  store->send(AppFeature::DidFinishLaunching{}, [&](State& s) { s = store->state(); });
  store->skipReceivedActions();
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].content.title, "Keyboard Shortcut Unavailable");
  EXPECT_EQ(world.notifications[0].content.body.rfind("Alt+Space: ", 0), 0u)
      << world.notifications[0].content.body;
  store->send(AppFeature::DidTerminate{});
  store->finish();
}

TEST_F(AppFeatureTest, TheDesktopInFrontLeavesNoTargetAndASwitchGoesStraightToTheNewOwner) {
  using Event = QuorKit::AppWatcherEvent;
  auto application = [](const RunningApplication& a) {
    return std::make_shared<QuorKit::NSRunningApplication>(
        QuorKit::NSRunningApplication::Description{a.processIdentifier, 1, a.bundleIdentifier,
                                                   a.localizedName},
        QuorKit::NSRunningApplication::State{});
  };
  const auto editor = application(editorApp());
  const auto other = application(otherApp());
  world.menus[200] = editorMenus();
  store->send(AppFeature::DidFinishLaunching{}, [&](State& s) { s = store->state(); });
  store->skipReceivedActions();
  ASSERT_TRUE(world.appWatcher);
  auto report = [&](QuorKit::NSRunningApplicationPtr owner, std::vector<Event> events) {
    world.menuBarOwner = std::move(owner);
    for (auto& event : events) world.appWatcher->yield(std::move(event));
  };

  // Every owner change starts (or stops) the hot key once: the count tells how many arrived. The
  // launch starts it, and so does the first word of the disabled applications.
  auto ownerChanges = [&] { return world.hotKeyCalls.size() - 2; };

  report(editor, {Event::make(Event::Kind::ownedMenuBar, editor)});
  store->skipReceivedActions();
  EXPECT_EQ(state().targetApp, editorApp());
  EXPECT_EQ(ownerChanges(), 1u);

  // Another application takes the menu bar: the target moves to it with no stop in between.
  report(other, {Event::make(Event::Kind::disownedMenuBar, editor),
                 Event::make(Event::Kind::ownedMenuBar, other)});
  store->skipReceivedActions();
  EXPECT_EQ(state().targetApp, otherApp());
  EXPECT_EQ(ownerChanges(), 2u);

  // The desktop comes to the front: nobody owns the menu bar, and the panel has no target.
  report(nullptr, {Event::make(Event::Kind::disownedMenuBar, other)});
  store->skipReceivedActions();
  EXPECT_EQ(ownerChanges(), 3u);
  EXPECT_EQ(state().targetApp, std::nullopt);
  EXPECT_EQ(state().mainView.overlay, MainViewFeature::State::Overlay::noAppInFront);
  EXPECT_TRUE(state().outline.update.items.empty());

  store->send(AppFeature::DidTerminate{});
  store->finish();
}

TEST_F(AppFeatureTest, TypingRanksRecentsFirstAndNeverShowsExcludedItems) {
  world.frecency[urlOf({"Edit", "Paste"})] = 300;
  world.frecency[urlOf({"File", "Export", "PDF"})] = 500;
  // Excluded by a rule: it must neither take a Recents slot nor count as a search result.
  world.frecency[urlOf({"Edit", "Secret"})] = 900;
  openEditor();
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Recents", "Export \u203A PDF", "Paste",
                                                            "Menu Items", "File", "Edit"}));

  type("p");
  const auto& rows = state().outline.update.items;
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "Search");
  EXPECT_EQ(rows[1].title, "Export \u203A PDF") << "highest frecency first";
  EXPECT_EQ(rows[2].title, "Paste");
  EXPECT_EQ(state().outline.selection, rows[1].id);
  EXPECT_EQ(state().outline.fuzzyMatchQuery, "p");

  type("secret");
  EXPECT_EQ(shownTitles(state()),
            (std::vector<std::string>{
                "Search", "Search the system\u2019s help menu for \u201Dsecret\u201D\u2026"}));
  EXPECT_EQ(state().outline.selection, ID::fallback());
}

// A search's results are made into rows only when they are read: a keystroke makes none, and a
// read that lands during the search keeps a result the person selected, with its path.
TEST_F(AppFeatureTest, SearchResultsAreMadeWhenReadAndKeepThePersonsSelection) {
  openEditor();
  type("e");
  ASSERT_NE(state().outline.update.items.ranked(), nullptr);
  EXPECT_EQ(state().outline.update.items.ranked()->madeCount(), 0u);
  EXPECT_EQ(state().outline.itemCount, static_cast<int>(state().outline.update.items.size()));
  type("ex");
  const ID html = ID::menuItem({0, 0, 2, 1});
  ASSERT_NE(state().outline.update.items.id(1), html) << "the first result is not the one chosen";
  select(html);

  store->send(AppFeature::MenuBarFetchEnded{100, editorMenus()},
              [&](State& s) { takeComputedRows(s, store->state()); });
  const OutlineRows& rows = state().outline.update.items;
  EXPECT_EQ(state().outline.selection, html);
  EXPECT_EQ(state().outline.statusBarPath, (std::vector<std::string>{"File", "Export", "HTML"}));
  EXPECT_EQ(rows[1].quickSelectData.label, "\u23031");
  EXPECT_EQ(rows[2].quickSelectData.label, "\u23032");
  EXPECT_EQ(rows.ranked()->madeCount(), 2u);
}

TEST_F(AppFeatureTest, OutlineSearchKeepsTheBranchesOfMatchesExpanded) {
  sharedBrowsingMode().set(BrowsingMode::outline);
  openEditor();
  type("pdf");
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Filtering", "File"}));
  EXPECT_EQ(state().outline.update.expandedItemIDs,
            (std::vector<ID>{ID::menuItem({0, 0}), ID::menuItem({0, 0, 2})}));
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 0})) << "the first selectable row";
}

TEST_F(AppFeatureTest, RightArrowEntersASubmenuAndBeepsOnALeaf) {
  openEditor();
  store->send(keyPressed(QuorKit::NSEventValue::rightArrow(0)), [&](State& s) {
    s.scope = AppSession::Scope::scoped(ID::menuItem({0, 0}));
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"New", "Open\u2026", "Export"}));
  EXPECT_EQ(state().searchField.scopeLabel, "File");
  EXPECT_EQ(state().outline.update.animation, OutlineAnimation::descend);

  store->send(keyPressed(QuorKit::NSEventValue::rightArrow(0)));
  EXPECT_EQ(world.beeps, 1) << "New is a leaf";

  // Delete with an empty query leaves the scope, ascending.
  store->send(AppFeature::SearchField{
      SearchFieldFeature::view(SearchFieldFeature::ViewAction::DidPerformSelector{
          SearchFieldFeature::Selector::deleteBackward})});
  store->receive<AppFeature::SearchField>([&](State& s) {
    s.scope = AppSession::Scope::root();
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(state().outline.update.animation, OutlineAnimation::ascend);
}

TEST_F(AppFeatureTest, NavigationKeysBecomeOutlineEvents) {
  openEditor();
  const std::pair<QuorKit::NSEventValue, OutlineFeature::CurrentEvent> cases[] = {
      {QuorKit::NSEventValue::pageDown(),
       OutlineFeature::CurrentEvent::scroll(OutlineFeature::ScrollEvent::pageDown)},
      {QuorKit::NSEventValue::end(),
       OutlineFeature::CurrentEvent::scroll(OutlineFeature::ScrollEvent::toEnd)},
      {QuorKit::NSEventValue::downArrow(0),
       OutlineFeature::CurrentEvent::key(QuorKit::NSEventValue::downArrow(0))},
      // With Option the arrow is a key for the outline, not a descent.
      {QuorKit::NSEventValue::rightArrow(0x80000),
       OutlineFeature::CurrentEvent::key(QuorKit::NSEventValue::rightArrow(0x80000))},
  };
  for (const auto& c : cases) {
    store->send(keyPressed(c.first), [&](State& s) { s.outline.currentEvent = c.second; });
  }
}

struct ReturnCase {
  const char* name;
  ID selection;
  bool reveal;                            // Ctrl+Return
  std::vector<std::string> targetEvents;  // focus and engine calls, in order
  std::vector<IndexPath> pressed;
  std::vector<IndexPath> revealed;
};

TEST_F(AppFeatureTest, ReturnGivesTheTargetTheFocusThenPressesOrReveals) {
  world.frecency[urlOf({"File", "Export"})] = 50;
  world.frecency[urlOf({"Edit", "Copy"})] = 40;
  const ReturnCase cases[] = {
      {"menu item", ID::menuItem({0, 1, 1}), false, {"focus", "press"}, {{0, 1, 1}}, {}},
      {"recent item",
       ID::recent(ID::Recent::menuItem({0, 1, 0})),
       false,
       {"focus", "press"},
       {{0, 1, 0}},
       {}},
      {"recent submenu",
       ID::recent(ID::Recent::menuItem({0, 0, 2})),
       false,
       {"focus", "reveal"},
       {},
       {{0, 0, 2}}},
      {"Ctrl+Return on a submenu",
       ID::menuItem({0, 0, 2}),
       true,
       {"focus", "reveal"},
       {},
       {{0, 0, 2}}},
  };
  openEditor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.targetEvents.clear();
    world.clicks.clear();
    world.reveals.clear();
    world.pressHolds.clear();
    activate();
    select(c.selection);
    const std::string url = state().findOutlineItem(c.selection)->url.value();
    if (c.reveal) {
      store->send(AppFeature::RevealMenuItemClicked{}, [&](State& s) {
        s.window.isVisible = false;
        s.pressesUnderWay = 1;
        takeComputedRows(s, store->state());
      });
    } else {
      returnStartsPress();
    }
    pressEnded(url);
    EXPECT_EQ(world.targetEvents, c.targetEvents);
    EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "pressed"}))
        << "the keys typed after Return are let go only once the press has ended";
    EXPECT_EQ(world.visits.back(), url);
    std::vector<IndexPath> pressed, revealed;
    for (const auto& [pid, path] : world.clicks) pressed.push_back(path);
    for (const auto& [pid, path] : world.reveals) revealed.push_back(path);
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(revealed, c.revealed);
    deactivate();
  }
  EXPECT_EQ(world.beeps, 0);
}

TEST_F(AppFeatureTest, ReturnOnRowsThatAreNotMenuItems) {
  const FileURL script = "/home/me/.local/share/scripts/org.example.Editor/Tidy.sh";
  UserScriptService::ScriptMap scripts;
  scripts["org.example.Editor"] = {UserScriptService::UserScript{
      script, "Tidy", "shell script", "org.example.Editor", "Editor", ""}};
  openEditor();
  store->send(AppFeature::ScriptsChanged{scripts}, [&](State& s) {
    s.scriptsByBundleID = scripts;
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(shownTitles(state()),
            (std::vector<std::string>{"Menu Items", "File", "Edit", "Scripts", "Tidy"}));

  activate();
  select(ID::script(script));
  store->send(pressedReturn(), [&](State& s) {
    s.window.isVisible = false;
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(world.executed, (std::vector<UserScriptService::URL>{script}));
  deactivate();

  activate();
  type("zzz");
  EXPECT_EQ(state().outline.selection, ID::fallback());
  store->send(pressedReturn(), [&](State& s) {
    s.window.isVisible = false;
    s.pressesUnderWay = 1;
  });
  pressEnded();
  ASSERT_EQ(world.helpSearches.size(), 1u);
  EXPECT_EQ(world.helpSearches[0].second, "zzz");
  deactivate();

  // Return without a selection beeps and keeps the panel open.
  activate();
  store->send(AppFeature::Outline{OutlineFeature::Action::DidChangeSelection{std::nullopt}},
              [&](State& s) {
                s.outline.selection.reset();
                s.outline.statusBarPath.clear();
              });
  store->send(pressedReturn());
  EXPECT_EQ(world.beeps, 1);
  EXPECT_TRUE(state().window.isVisible);
}

// Scripts that change while the panel shows a search: a script that ranks first takes the
// selection the rendering had put on the first row, so Return runs the row shown first; a row the
// person chose keeps the selection.
TEST_F(AppFeatureTest, AScriptThatComesInFirstTakesTheSelectionUnlessThePersonMovedIt) {
  const FileURL script = "/home/me/.local/share/scripts/org.example.Editor/Exp.sh";
  UserScriptService::ScriptMap scripts;
  scripts["org.example.Editor"] = {UserScriptService::UserScript{
      script, "Exp", "shell script", "org.example.Editor", "Editor", ""}};
  const ID exportMenu = ID::menuItem({0, 0, 2});
  const ID pdf = ID::menuItem({0, 0, 2, 0});
  struct Case {
    const char* name;
    std::optional<ID> chosen;  // the row the person moved the selection to
    ID selected;               // the selection once the script is listed
  };
  const Case cases[] = {
      {"on the first row", std::nullopt, ID::script(script)},
      {"moved by the person", pdf, pdf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world.executed.clear();
    world.clicks.clear();
    openEditor();
    activate();
    type("exp");
    ASSERT_EQ(state().outline.selection, exportMenu);
    if (c.chosen) select(*c.chosen);
    store->send(AppFeature::ScriptsChanged{scripts}, [&](State& s) {
      s.scriptsByBundleID = scripts;
      takeComputedRows(s, store->state());
    });
    ASSERT_EQ(shownTitles(state()).at(1), "Exp");
    EXPECT_EQ(state().outline.selection, c.selected);

    if (c.chosen) {
      returnStartsPress();
      pressEnded(urlOf({"File", "Export", "PDF"}));
      ASSERT_EQ(world.clicks.size(), 1u);
      EXPECT_EQ(world.clicks[0].second, *c.chosen->menuItemPath());
      EXPECT_TRUE(world.executed.empty());
    } else {
      store->send(pressedReturn(), [&](State& s) {
        s.window.isVisible = false;
        takeComputedRows(s, store->state());
      });
      EXPECT_EQ(world.executed, (std::vector<UserScriptService::URL>{script}));
      EXPECT_TRUE(world.clicks.empty());
    }
  }
}

// A scripts folder too large to list or watch whole is said once in the life of the process, in
// the words and under the title of the first limit met; the scripts that were read are listed all
// the same.
TEST_F(AppFeatureTest, AScriptsFolderTooLargeIsSaidOnce) {
  using Limit = UserScriptService::ScriptFolderLimit;
  const Limit tooMany{Limit::Kind::tooManyEntries, "/home/me/.local/share/Scripts"};
  const Limit unwatched{Limit::Kind::unwatchedFolder, "/home/me/.local/share/Scripts/org.x/deep"};
  UserScriptService::ScriptMap scripts;
  scripts["org.example.Editor"] = {
      UserScriptService::UserScript{"/home/me/.local/share/Scripts/org.example.Editor/Tidy.sh",
                                    "Tidy", "shell script", "org.example.Editor", "Editor", ""}};
  openEditor();
  store->send(AppFeature::ScriptsChanged{scripts, {tooMany}}, [&](State& s) {
    s.scriptsByBundleID = scripts;
    s.toldScriptsFolderLimit = true;
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(shownTitles(state()).back(), "Tidy");
  store->send(AppFeature::ScriptsChanged{scripts, {tooMany, unwatched}},
              [&](State& s) { takeComputedRows(s, store->state()); });
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].identifier, "com.quenmoss.Tavrel.scriptsFolder");
  EXPECT_EQ(world.notifications[0].content.title, "Scripts Folder Too Large");
  EXPECT_EQ(world.notifications[0].content.body, tooMany.message());

  // The scripts folder past the system's limit of watched folders is not too large: the title
  // says what happened.
  SetUp();
  world.notifications.clear();
  openEditor();
  const Limit root{Limit::Kind::unwatchedFolder, "/home/me/.local/share/Scripts"};
  store->send(AppFeature::ScriptsChanged{scripts, {root}}, [&](State& s) {
    s.scriptsByBundleID = scripts;
    s.toldScriptsFolderLimit = true;
    takeComputedRows(s, store->state());
  });
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].content.title, "Limit of Watched Folders Reached");
  EXPECT_EQ(world.notifications[0].content.body, root.message());
}

TEST_F(AppFeatureTest, AFailedReadShowsItsErrorRowAndOnlyThePermissionErrorLeadsSomewhere) {
  const MenuBarError::Case errors[] = {MenuBarError::timedOut, MenuBarError::apiDisabled};
  for (auto error : errors) {
    SCOPED_TRACE(std::string(MenuBarError(error).name()));
    SetUp();
    world.menus[100] = MenuBarError(error);
    openEditor();
    const ID errorRow = ID::error(AppError::menuBar(error));
    EXPECT_EQ(
        shownTitles(state()),
        (std::vector<std::string>{"Menu Items", std::string(AppError::menuBar(error).message())}));
    activate();
    // Typing keeps the error row on screen in place of the Help-menu row.
    type("x");
    EXPECT_EQ(state().outline.update.items.back().id, errorRow);
    if (error == MenuBarError::apiDisabled) {
      EXPECT_EQ(state().outline.selection, errorRow);
      store->send(pressedReturn(), [&](State& s) { s.window.isVisible = false; });
      EXPECT_EQ(world.accessRequests, 1);
    } else {
      EXPECT_EQ(state().outline.selection, std::nullopt);
      store->send(pressedReturn());
      EXPECT_EQ(world.beeps, 1);
    }
  }
}

// A read a cap cut short shows the rows it read, under a line that says the menu was cut and how
// many items are shown; the line is not a row the selection or Return can take.
TEST_F(AppFeatureTest, ACutReadShowsWhatWasReadAndSaysTheMenuWasCut) {
  auto menus = editorMenus();
  menus.cut = MenuBarService::MenuBarCut{MenuBarService::MenuBarCut::Cap::entries, 9, 9};
  world.menus[100] = menus;
  openEditor();
  const std::string notice = "Showing the first 9 menu items: this menu has more.";
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Menu Items", notice, "File", "Edit"}));
  const auto& rows = state().outline.update.items;
  ASSERT_EQ(rows.at(1).id, ID::notice());
  EXPECT_FALSE(isSelectable(rows[1]));
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 0}));
  // A query searches the rows that were read; the line does not match it.
  type("paste");
  EXPECT_EQ(shownTitles(state()), (std::vector<std::string>{"Search", "Paste"}));
}

// The press waits for the hold's word that the keyboard is back with the target, and goes ahead
// when the word is that the limit passed.
TEST_F(AppFeatureTest, APressWaitsForTheKeyboardBackAndGoesAheadAtItsLimit) {
  world.keyboardBackAtOnce = false;
  openEditor();
  activate();
  select(ID::menuItem({0, 1, 0}));
  returnStartsPress();
  world.clock->runAll();
  store->executor().runUntilIdle();
  EXPECT_TRUE(world.clicks.empty()) << "pressed before the keyboard was back";
  ASSERT_TRUE(world.keyboardBack);
  world.keyboardBack(false);
  pressEnded(urlOf({"Edit", "Copy"}));
  EXPECT_EQ(world.clicks, (std::vector<std::pair<pid_t, IndexPath>>{{100, {0, 1, 0}}}));
  EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "pressed"}));
}

TEST_F(AppFeatureTest, AFailedPressBecomesAnErrorNotification) {
  world.pressFailure = MenuBarError(MenuBarError::elementDisabled);
  openEditor();
  activate();
  select(ID::menuItem({0, 1, 0}));
  returnStartsPress();
  store->receive(AppFeature::ListItemClickResult{AppError::menuBar(MenuBarError::elementDisabled)});
  pressEnded();
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].identifier, "com.quenmoss.Tavrel.alert");
  EXPECT_EQ(world.notifications[0].content.title, "Error");
  EXPECT_EQ(world.notifications[0].content.body,
            AppError::menuBar(MenuBarError::elementDisabled).message());
  EXPECT_TRUE(world.visits.empty()) << "a press that failed counted as a visit";
  EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "refused"}))
      << "the keys typed after Return waited past the refusal";
}

// A window of another application took the keyboard from the editor as the panel hid (it mapped
// while the panel was up): the editor greys the item without the focus, and the engine refuses it
// as disabled. The person is told where the keyboard went, not that the item is disabled.
TEST_F(AppFeatureTest,
       APressRefusedAsDisabledWhileAnotherApplicationHasTheKeyboardSaysWhereItWent) {
  world.pressFailure = MenuBarError(MenuBarError::elementDisabled);
  world.frontmost = std::make_shared<QuorKit::NSRunningApplication>(
      QuorKit::NSRunningApplication::Description{200, 1, "org.example.Other", "Other"},
      QuorKit::NSRunningApplication::State{});
  openEditor();
  activate();
  select(ID::menuItem({0, 1, 0}));
  returnStartsPress();
  const AppError told = AppError::targetApp(
      "Failed to click this menu item because Other took the keyboard from Editor. Switch back "
      "to Editor and try again.");
  store->receive(AppFeature::ListItemClickResult{told});
  pressEnded();
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].content.body, told.message());
  EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "refused"}));
  EXPECT_TRUE(world.visits.empty());
}

// A press into an application that stopped answering fails as busy: the hold ends as unanswered,
// which withholds the keys typed after Return, and the message says so when there were any.
TEST_F(AppFeatureTest, APressIntoAnApplicationThatStoppedAnsweringSaysWhenTypedKeysWereWithheld) {
  const std::string busy(AppError::menuBar(MenuBarError::timedOut).message());
  for (const std::size_t withheld : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(withheld);
    SetUp();
    world.pressHolds.clear();
    world.notifications.clear();
    world.pressFailure = MenuBarError(MenuBarError::timedOut);
    world.keysWithheld = withheld;
    openEditor();
    activate();
    select(ID::menuItem({0, 1, 0}));
    returnStartsPress();
    store->receive(AppFeature::ListItemClickResult{
        withheld == 0
            ? AppError::menuBar(MenuBarError::timedOut)
            : AppError::targetApp(busy + " Keys typed after Return were not delivered.")});
    pressEnded();
    ASSERT_EQ(world.notifications.size(), 1u);
    EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "unanswered"}));
  }
}

// The item ran, but no window of the application had the keyboard once the keys typed after Return
// were let go (the person moved on, or the panel took it while they waited for a window the item
// opened): they were withheld. The press's end is reported first, so that a panel asked for
// meanwhile shows at once; then the message says the keys were not delivered, when there were any.
TEST_F(AppFeatureTest, APressWhoseKeysWereWithheldAfterItRanSaysSoOnceTheyWent) {
  for (const std::size_t withheld : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(withheld);
    SetUp();
    world.pressHolds.clear();
    world.notifications.clear();
    world.keysWithheldLater = withheld;
    world.keysGoneAsked = 0;
    world.visits.clear();
    openEditor();
    activate();
    select(ID::menuItem({0, 1, 0}));
    returnStartsPress();
    pressEnded(urlOf({"Edit", "Copy"}));
    if (withheld > 0) {
      // The item ran: the person is not told to try again.
      store->receive(AppFeature::ListItemClickResult{
          AppError::targetApp(
              "This menu item ran, but keys typed after Return were not delivered."),
          /*itemRan=*/true});
    }
    ASSERT_EQ(world.notifications.size(), withheld > 0 ? 1u : 0u);
    if (withheld > 0) {
      EXPECT_EQ(world.notifications[0].content.title, "Menu Item Ran") << "it is no error";
    }
    EXPECT_EQ(world.visits, (std::vector<std::string>{urlOf({"Edit", "Copy"})}));
    EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "pressed"}));
    EXPECT_EQ(world.keysGoneAsked, 1);
  }
}

// A Help menu without a search field (most Linux applications') is closed again by the engine;
// the user is told why nothing was searched. Any other failed search only writes its log line.
TEST_F(AppFeatureTest, AHelpMenuWithoutASearchFieldIsNotifiedOtherFailedSearchesOnlyLogged) {
  openEditor();
  world.helpSearchFailure = std::make_exception_ptr(MenuBarService::NoHelpSearchFieldError());
  activate();
  type("zzz");
  ASSERT_EQ(state().outline.selection, ID::fallback());
  store->send(pressedReturn(), [&](State& s) {
    s.window.isVisible = false;
    s.pressesUnderWay = 1;
  });
  const AppError noField = AppError::init(MenuBarService::NoHelpSearchFieldError());
  store->receive(AppFeature::ListItemClickResult{noField});
  pressEnded();
  ASSERT_EQ(world.notifications.size(), 1u);
  EXPECT_EQ(world.notifications[0].content.title, "Error");
  EXPECT_EQ(world.notifications[0].content.body,
            "This app\u2019s Help menu has no search field, so nothing was searched.");
  deactivate();

  world.notifications.clear();
  world.helpSearchFailure = std::make_exception_ptr(MenuBarError(MenuBarError::unknown));
  activate();  // the query comes back with the session
  ASSERT_EQ(state().outline.selection, ID::fallback());
  store->send(pressedReturn(), [&](State& s) {
    s.window.isVisible = false;
    s.pressesUnderWay = 1;
  });
  pressEnded();
  EXPECT_EQ(world.helpSearches.size(), 2u);
  EXPECT_TRUE(world.notifications.empty());
}

// The hot key typed while a chosen row is being pressed: the press keeps its application in front
// (some items are disabled while it lacks the focus) and the panel shows, taking the keyboard,
// once the press has ended, however it ended. Typed twice, the hot key asks for no panel.
TEST_F(AppFeatureTest, TheHotKeyDuringAPressShowsThePanelOnceThePressHasEnded) {
  const AppError refused = AppError::menuBar(MenuBarError::elementDisabled);
  const struct {
    const char* name;
    std::optional<MenuBarError> failure;
    bool cancelled;
    int hotKeys;
  } cases[] = {
      {"pressed", std::nullopt, false, 1},
      {"refused", MenuBarError::elementDisabled, false, 1},
      {"cancelled", std::nullopt, true, 1},
      {"hot key twice", std::nullopt, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    world.clicks.clear();
    world.fetchDelay = 0s;
    world.pressDelay = 1s;
    world.pressFailure = c.failure;
    world.pressCancelled = c.cancelled;
    openEditor();
    activate();
    select(ID::menuItem({0, 1, 0}));
    const int shownBefore = world.activationSignals;
    returnStartsPress();
    deactivate();
    for (int press = 1; press <= c.hotKeys; ++press) {
      store->send(AppFeature::Toggle{}, [&](State& s) { s.showsAfterPress = press % 2 == 1; });
    }
    EXPECT_EQ(world.activationSignals, shownBefore) << "shown while the press was under way";
    world.fetchDelay = 1s;  // the showing's read ends after the showing
    world.clock->runAll();
    EXPECT_EQ(world.clicks, (std::vector<std::pair<pid_t, IndexPath>>{{100, {0, 1, 0}}}));
    if (c.failure) store->receive(AppFeature::ListItemClickResult{refused});
    const std::optional<std::string> ran =
        c.failure || c.cancelled ? std::nullopt : std::optional(urlOf({"Edit", "Copy"}));
    if (c.hotKeys % 2 == 0) {
      pressEnded(ran);
      EXPECT_FALSE(state().window.isVisible);
      continue;
    }
    AppFeature::PressEnded ended;
    if (ran) ended.ran = AppFeature::PressEnded::Ran{100, *ran};
    store->receive(ended, [&](State& s) {
      s.pressesUnderWay = 0;
      s.showsAfterPress = false;
      expectShown(s);
    });
    world.clock->runAll();
    receiveRead();
    EXPECT_EQ(world.activationSignals, shownBefore + 1);
  }
}

TEST_F(AppFeatureTest, ADisabledItemIsPressedForTheEnginesAnswerButNeverCountsAsAVisit) {
  // Paste was used while it was enabled; now the read reports it disabled. The engine reads the
  // item again when pressed and refuses it.
  world.menus[100] = editorMenus();
  std::get<MenuBarService::MenuBar>(world.menus[100]).items[1].children[1].isEnabled = false;
  world.frecency[urlOf({"Edit", "Paste"})] = 30;
  world.pressFailure = MenuBarError(MenuBarError::elementDisabled);
  const AppError refused = AppError::menuBar(MenuBarError::elementDisabled);
  const struct {
    const char* name;
    ID row;
    bool serviceMissing;
    bool shownNowhere;
  } cases[] = {
      {"the item", ID::menuItem({0, 1, 1}), false, false},
      {"its Recents copy", ID::recent(ID::Recent::menuItem({0, 1, 1})), false, false},
      {"without a notification service", ID::menuItem({0, 1, 1}), true, false},
      {"shown nowhere", ID::menuItem({0, 1, 1}), false, true},
  };
  openEditor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.clicks.clear();
    world.notifications.clear();
    world.beeps = 0;
    world.notificationServiceMissing = c.serviceMissing;
    world.notificationsShownNowhere = c.shownNowhere;
    activate();
    select(c.row);
    ASSERT_FALSE(state().findOutlineItem(c.row)->isEnabled);
    store->send(pressedReturn(), [&](State& s) {
      s.window.isVisible = false;
      s.pressesUnderWay = 1;
    });
    store->receive(AppFeature::ListItemClickResult{refused});
    pressEnded();
    EXPECT_EQ(world.clicks, (std::vector<std::pair<pid_t, IndexPath>>{{100, {0, 1, 1}}}));
    EXPECT_TRUE(world.visits.empty()) << "counted as a visit";
    EXPECT_EQ(world.pressHolds, (std::vector<std::string>{"held", "refused"}));
    world.pressHolds.clear();
    if (c.serviceMissing || c.shownNowhere) {
      EXPECT_TRUE(world.notifications.empty());
      EXPECT_EQ(world.beeps, 1) << "the failure passed silently";
    } else {
      ASSERT_EQ(world.notifications.size(), 1u);
      EXPECT_EQ(world.notifications[0].content.title, "Error");
      EXPECT_EQ(world.notifications[0].content.body, refused.message());
      EXPECT_EQ(world.beeps, 0);
    }
    deactivate();
  }
}

TEST_F(AppFeatureTest, ATargetThatQuitsWithNoNewOwnerLeavesNoRowsBehind) {
  openEditor();
  world.fetchDelay = 2s;
  // A read of the dying process is under way when it quits.
  showWhileReading(AppFeature::Toggle{});
  store->send(AppFeature::RunningApplicationTerminated{editorApp()}, [&](State& s) {
    s.sessions.clear();
    s.targetApp.reset();
    s.searchField.appInfo = {};
    // The next application in front is taken at once (the panel is up).
    s.targetQuitWhileShown = true;
    s.searchField.shouldFocus = false;
    takeComputedRows(s, store->state());
  });
  world.clock->runAll();
  EXPECT_EQ(world.invalidated, (std::vector<pid_t>{100}));
  EXPECT_EQ(world.fuzzyCacheClears, 1) << "the scores remembered for its titles hold them";
  EXPECT_EQ(state().mainView.overlay, MainViewFeature::State::Overlay::noAppInFront);
  EXPECT_TRUE(state().outline.update.items.empty());
  store->send(pressedReturn());
  EXPECT_EQ(world.beeps, 1);
  EXPECT_EQ(world.clicks.size(), 0u);
}

// The panel's application quits while the person types into the panel: the application in front
// now (the one the watcher named meanwhile, or the one in front once it is named) becomes the
// target at once, with the query typed and the keyboard in the search field, and Return presses
// there. It is not held aside until the panel hides: the target it was held aside for is gone.
TEST_F(AppFeatureTest, ATargetThatQuitsUnderThePanelGivesItTheApplicationInFrontWithTheQuery) {
  world.menus[200] = editorMenus();
  // The steps' states are checked field by field below.
  const auto asItIs = [&](State& s) { s = store->state(); };
  for (const bool namedFirst : {true, false}) {
    SCOPED_TRACE(namedFirst ? "named before the quit" : "named after the quit");
    store = std::make_unique<Store>(State{}, AppFeature::body(), world.dependencies());
    world.clicks.clear();
    world.fetchDelay = 0s;
    openEditor();
    activate();
    type("copy");
    if (namedFirst) store->send(AppFeature::MenuBarOwnerChanged{otherApp()}, asItIs);
    store->send(AppFeature::RunningApplicationTerminated{editorApp()}, asItIs);
    if (!namedFirst) {
      EXPECT_TRUE(state().targetQuitWhileShown);
      EXPECT_EQ(state().searchField.query, "copy");
      store->send(AppFeature::MenuBarOwnerChanged{otherApp()}, asItIs);
    }
    world.clock->runAll();
    store->receive<AppFeature::MenuBarFetchEnded>(asItIs);
    EXPECT_EQ(state().targetApp, otherApp());
    EXPECT_FALSE(state().ownerNamedWhileShown.has_value());
    EXPECT_FALSE(state().targetQuitWhileShown);
    EXPECT_TRUE(state().window.isVisible);
    EXPECT_EQ(state().searchField.query, "copy");
    EXPECT_TRUE(state().searchField.shouldFocus) << "the keyboard left the search field";
    EXPECT_FALSE(state().mainView.overlay.has_value());
    const auto titles = shownTitles(state());
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[1], "Copy");

    store->send(pressedReturn(), asItIs);
    world.clock->runAll();
    store->receive<AppFeature::PressEnded>(asItIs);
    ASSERT_EQ(world.clicks.size(), 1u);
    EXPECT_EQ(world.clicks[0].first, 200) << "the Return pressed in the application that quit";
  }
}

TEST_F(AppFeatureTest, TwoActivationsKeepOneReadAndTheFirstRememberedLayout) {
  openEditor();
  world.fetchDelay = 2s;
  showWhileReading(AppFeature::Activate{});
  store->send(AppFeature::Activate{}, [&](State& s) { takeComputedRows(s, store->state()); });
  world.clock->runAll();
  store->receive<AppFeature::MenuBarFetchEnded>([&](State& s) {
    s.sessions[100].isFetching = false;
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(world.fetches.size(), 3u);
  EXPECT_EQ(world.activationSignals, 2);
  EXPECT_EQ(world.preferredSourceActivations, 1)
      << "a second switch while shown would lose the layout the user had";
  deactivate();
  EXPECT_EQ(world.previousSourceRestorations, 1);
}

// Escape, the hot key or a click away while the menus are still being read: nobody waits for the
// rows any more, and the application must not be kept answering for them.
TEST_F(AppFeatureTest, ClosingThePanelCancelsItsReadAndTheNextShowingReadsAnew) {
  openEditor();
  world.fetchDelay = 2s;
  showWhileReading(AppFeature::Toggle{});
  deactivate();
  world.clock->runAll();
  EXPECT_EQ(world.cancelledFetches, 1);

  world.fetchDelay = 0s;
  activate();
  EXPECT_EQ(world.fetches.size(), 3u);
  EXPECT_EQ(world.cancelledFetches, 1);
  EXPECT_FALSE(state().outline.update.items.empty());
  deactivate();
}

// The application in front stops answering while its menus are read on arrival, and the person
// goes on to another one: the read of the one left behind is cancelled, so that it does not keep
// the new owner's read waiting, and it is read anew when it comes back.
TEST_F(AppFeatureTest, AnotherOwnerCancelsTheReadOfTheOneLeftBehind) {
  world.fetchDelay = 2s;
  editorTakesTheMenuBar();
  world.fetchDelay = 0s;
  world.menus[200] = editorMenus();
  store->send(AppFeature::MenuBarOwnerChanged{otherApp()}, [&](State& s) {
    s.sessions[100].isFetching = false;
    s.sessions[100].saveDate = world.now;
    s.targetApp = otherApp();
    s.searchField.appInfo = {"Other", std::nullopt};
    s.sessions[200] = AppSession::make("org.example.Other");
    s.sessions[200].isFetching = true;
    takeComputedRows(s, store->state());
  });
  store->receive(AppFeature::MenuBarFetchEnded{200, world.menus[200]}, [&](State& s) {
    s.sessions[200].isFetching = false;
    s.sessions[200].menuBarResult = world.menus[200];
    takeComputedRows(s, store->state());
  });
  world.clock->runAll();
  EXPECT_EQ(world.cancelledFetches, 1) << "the editor is still being read";

  store->send(AppFeature::MenuBarOwnerChanged{editorApp()}, [&](State& s) {
    s.sessions[200].saveDate = world.now;
    s.sessions[200].selectionID = s.outline.selection;  // the first of its rows
    s.targetApp = editorApp();
    s.searchField.appInfo = {"Editor", std::nullopt};
    s.sessions[100].isFetching = true;
    takeComputedRows(s, store->state());
  });
  receiveEditorRead();
  EXPECT_EQ(world.fetches.size(), 3u) << "the editor is read anew when it comes back";
}

struct RestoreCase {
  std::chrono::milliseconds elapsed;
  bool clearImmediately;
  bool restored;
};

TEST_F(AppFeatureTest, ASessionSavedAtMostSixtySecondsAgoReopensAsItWasLeft) {
  const RestoreCase cases[] = {
      {60000ms, false, true},
      {60100ms, false, false},
      {1000ms, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    SetUp();
    platform::Shared<bool>(TavrelSettings::clearSearchStateImmediatelySetting())
        .set(c.clearImmediately);
    openEditor();
    activate();
    type("pas");
    const auto selected = state().outline.selection;
    deactivate();
    world.now += c.elapsed;
    activate();
    EXPECT_EQ(state().searchField.query, c.restored ? "pas" : "");
    EXPECT_EQ(state().outline.selection,
              c.restored ? selected : std::optional<ID>(ID::menuItem({0, 0})));
  }
}

TEST_F(AppFeatureTest, ASelectionIsKeptAcrossAReadOnlyForTheSameItem) {
  sharedBrowsingMode().set(BrowsingMode::outline);
  openEditor();
  store->send(AppFeature::Outline{OutlineFeature::Action::ItemExpanded{ID::menuItem({0, 1}), 5}},
              [&](State& s) {
                s.outline.expandedItems.insert(ID::menuItem({0, 1}));
                s.outline.itemCount = 5;
              });
  select(ID::menuItem({0, 1, 0}));  // Copy
  // A read lands: the same items again keep the selection...
  store->send(AppFeature::MenuBarFetchEnded{100, editorMenus()},
              [&](State& s) { takeComputedRows(s, store->state()); });
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 1, 0}));
  // ...but another item at Copy's index path must not inherit it: Return would press an item
  // the user never saw selected.
  auto menus = editorMenus();
  auto& copy = menus.items[1].children[0];
  copy.title = "Cut";
  copy.path = {"Edit", "Cut"};
  copy.url = urlOf({"Edit", "Cut"});
  store->send(AppFeature::MenuBarFetchEnded{100, menus}, [&](State& s) {
    s.sessions[100].menuBarResult = menus;
    takeComputedRows(s, store->state());
  });
  EXPECT_EQ(state().outline.selection, ID::menuItem({0, 0})) << "the first row";
}

TEST_F(AppFeatureTest, LaunchEffectsReportTheSettingsAtOnceAndEndOnTermination) {
  auto computed = [&](State& s) {
    takeComputedRows(s, store->state());
    s.window.backgroundColor = store->state().window.backgroundColor;
    s.mainView = store->state().mainView;
    s.searchField.scopeLabelColor = store->state().searchField.scopeLabelColor;
    s.outline.counterTextColor = store->state().outline.counterTextColor;
    s.outline.rowSelectionColor = store->state().outline.rowSelectionColor;
    s.outline.separatorColor = store->state().outline.separatorColor;
  };
  store->send(AppFeature::DidFinishLaunching{}, computed);
  // The browsing mode re-renders; each theme feed re-applies the theme one turn later.
  store->receive<AppFeature::BrowsingModeChanged>(computed);
  for (int i = 0; i < 5; ++i) store->receive<AppFeature::ThemeStorageChanged>();
  store->receive<AppFeature::ExcludedAppsChanged>();
  for (int i = 0; i < 5; ++i) store->receive<AppFeature::PropagateThemeChanges>(computed);
  EXPECT_EQ(state().mainView.overlay, MainViewFeature::State::Overlay::noAppInFront);
  EXPECT_EQ(world.hotKeyCalls, (std::vector<std::string>{"start", "start"}));

  // The main view's case is handled by nothing: every feed keeps running.
  const auto feeds = store->effectsInFlight();
  ASSERT_GT(feeds, 0u);
  store->send(AppFeature::MainView{});
  EXPECT_EQ(store->effectsInFlight(), feeds);

  store->send(AppFeature::DidTerminate{});
  EXPECT_EQ(store->effectsInFlight(), 0u);
  sharedBrowsingMode().set(BrowsingMode::outline);
  store->finish();
}

}  // namespace
}  // namespace Tavrel::testing
