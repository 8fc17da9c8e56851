// The pure steps of rendering, with worked examples: the outline-mode tree filter, the rank of a
// fzy score, the order of expanded identifiers and Recents.

#include <limits>

#include <nlohmann/json.hpp>

#include "Features/AppFeature/Tests/AppWorld.h"
#include "Features/AppFeature/Util/ItemTree.h"
#include "Features/AppFeature/Util/Ranking.h"
#include "Features/AppFeature/Util/Rendering.h"
#include "Features/AppFeature/Util/Styling.h"
#include "Features/AppFeature/Util/TreeFilter.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"

#include <algorithm>

namespace Tavrel::testing {
namespace {

using ID = OutlineItem::ID;

std::vector<OutlineItem> editorRows() {
  std::vector<OutlineItem> rows;
  for (const auto& menu : editorMenus().items) rows.push_back(makeMenuItemOutlineItems(menu));
  return rows;
}

template <class Body>
void withWorld(World& world, Body body) {
  platform::withDependencies(world.dependencies(), body);
}

// The ranked results, each made into its row.
std::vector<OutlineItem> rankedResults(const std::vector<AppSession::FlatListEntry>& entries,
                                       const OutlineItem* scopedRow, const std::string& query,
                                       const RowLookup& findRow) {
  std::vector<OutlineItem> rows;
  for (const auto& match : rankedMatches(entries, scopedRow, query, findRow)) {
    rows.push_back(resultRowOf(match));
  }
  return rows;
}

TEST(TreeFilter, KeepsTheBranchesOfMatchesAndRecordsTheirAncestorsOnce) {
  World world;
  withWorld(world, [] {
    // "html" and "pdf" both sit in File › Export: the ancestors are recorded once, root first.
    auto result = fuzzyFilterTree(editorRows(), "html");
    ASSERT_EQ(titles(result.items), (std::vector<std::string>{"File"}));
    ASSERT_EQ(titles(result.items[0].children), (std::vector<std::string>{"Export"}));
    EXPECT_EQ(titles(result.items[0].children[0].children), (std::vector<std::string>{"HTML"}));
    EXPECT_EQ(result.matchingParents.ids(),
              (std::vector<ID>{ID::menuItem({0, 0}), ID::menuItem({0, 0, 2})}));

    // A match keeps its whole subtree; its non-matching children carry minus infinity.
    result = fuzzyFilterTree(editorRows(), "export");
    ASSERT_EQ(result.items.size(), 1u);
    const auto& exportRow = result.items[0].children.at(0);
    EXPECT_EQ(titles(exportRow.children), (std::vector<std::string>{"PDF", "HTML"}));
    EXPECT_EQ(exportRow.children[0].fuzzyRank, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(result.matchingParents.ids(), (std::vector<ID>{ID::menuItem({0, 0})}));

    // Group rows and the Help-menu row never match on their own.
    result = fuzzyFilterTree({menuItemsGroupRowItem(), makeHelpMenuSearchItem()}, "menu");
    EXPECT_TRUE(result.items.empty());
    EXPECT_TRUE(result.matchingParents.empty());
  });
}

TEST(Ranking, ScoresBecomeRanksRoundedToTwoDecimals) {
  const std::pair<double, double> cases[] = {
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
      {1.8925, 1.89},
      {0.125, 0.13},
      {0.005, 0.01},
  };
  for (const auto& [score, rank] : cases) EXPECT_DOUBLE_EQ(fuzzyRankOfScore(score), rank) << score;
}

TEST(Ranking, AWholeTitleTypedRanksAboveEveryPartialMatchButNotAboveFrecency) {
  // fzy: "co" against "Copy" scores about 1.89; against "Co" (as long as the query) +infinity.
  World world;
  withWorld(world, [&world] {
    std::vector<OutlineItem> rows;
    std::vector<AppSession::FlatListEntry> entries;
    for (const char* title : {"Copy", "Co"}) {
      OutlineItem row = makeIDOnlyOutlineItem(ID::menuItem({0, 0, int(rows.size())}));
      row.title = row.searchTitle = title;
      row.url = urlOf({"Edit", title});
      rows.push_back(row);
    }
    for (const auto& row : rows) entries.push_back(AppSession::FlatListEntry::make(row));
    auto find = [&](const ID& id) -> const OutlineItem* {
      for (const auto& row : rows) {
        if (row.id == id) return &row;
      }
      return nullptr;
    };
    auto results = rankedResults(entries, nullptr, "co", find);
    ASSERT_EQ(titles(results), (std::vector<std::string>{"Co", "Copy"}));
    EXPECT_EQ(results[0].fuzzyRank, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(results[1].fuzzyRank, 1.89);

    // An item the person ran still leads, whole title or not.
    world.frecency[urlOf({"Edit", "Copy"})] = 20;
    results = rankedResults(entries, nullptr, "co", find);
    EXPECT_EQ(titles(results), (std::vector<std::string>{"Copy", "Co"}));
  });
}

TEST(Ranking, FrecencyFirstThenTheBetterMatchThenListOrder) {
  World world;
  world.frecency[urlOf({"File", "Export", "PDF"})] = 10;
  withWorld(world, [] {
    const auto rows = editorRows();
    std::vector<AppSession::FlatListEntry> entries;
    for (const auto& row : rows) {
      entries.push_back(AppSession::FlatListEntry::make(row));
      for (const auto* p : Branchwise::flattenedPointers(row)) {
        entries.push_back(AppSession::FlatListEntry::make(*p));
      }
    }
    auto find = [&](const ID& id) -> const OutlineItem* {
      for (const auto& row : rows) {
        if (row.id == id) return &row;
        for (const auto* p : Branchwise::flattenedPointers(row)) {
          if (p->id == id) return p;
        }
      }
      return nullptr;
    };
    // Paste is the better match for "p" (its search title starts with it), but PDF was chosen
    // before.
    auto results = rankedResults(entries, nullptr, "p", find);
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(titles({results[0], results[1]}),
              (std::vector<std::string>{"Export \u203A PDF", "Paste"}));
    EXPECT_LT(results[0].fuzzyRank, results[1].fuzzyRank);
    // Below File, only File's items are searched, at any depth.
    const OutlineItem* file = find(ID::menuItem({0, 0}));
    results = rankedResults(entries, file, "p", find);
    for (const auto& r : results) {
      EXPECT_EQ(r.pathComponents.front(), "File") << r.title;
      EXPECT_NE(r.id, file->id);
    }
  });
}

// Rows of real menus (mousepad's, as `tavrel-cli list` reads them), each with its URL: a menu is
// its title and its items, "Parent › Item" for an item of a submenu.
std::vector<OutlineItem> realMenuRows(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& menus) {
  using Role = MenuItem::Role;
  std::vector<OutlineItem> rows;
  for (const auto& [menuTitle, items] : menus) {
    const int m = static_cast<int>(rows.size());
    MenuItem menu = menuItem({0, m}, menuTitle, Role::menuBarItem);
    menu.path = {menuTitle};
    for (const auto& item : items) {
      std::vector<std::string> path = {menuTitle};
      for (std::size_t at = 0, next; at != std::string::npos; at = next) {
        next = item.find(" \u203A ", at);
        path.push_back(item.substr(at, next - at));
        if (next != std::string::npos) next += std::string(" \u203A ").size();
      }
      MenuItem* parent = &menu;
      for (std::size_t level = 1; level < path.size(); ++level) {
        auto& children = parent->children;
        auto found = std::find_if(children.begin(), children.end(),
                                  [&](const MenuItem& c) { return *c.title == path[level]; });
        if (found == children.end()) {
          IndexPath id = parent->id;
          id.push_back(static_cast<int>(children.size()));
          const bool leaf = level + 1 == path.size();
          children.push_back(menuItem(id, path[level], leaf ? Role::menuItem : Role::subMenu));
          children.back().path.assign(path.begin(), path.begin() + long(level) + 1);
          children.back().url = urlOf(children.back().path);
          found = children.end() - 1;
        }
        parent = &*found;
      }
    }
    rows.push_back(makeMenuItemOutlineItems(menu));
  }
  return rows;
}

using RankingCase = std::pair<const char*, std::vector<std::string>>;

// Each query's results over the menus, in order (every result, not only the first rows).
void expectRankings(const std::vector<std::pair<std::string, std::vector<std::string>>>& menus,
                    const std::vector<RankingCase>& cases) {
  const auto rows = realMenuRows(menus);
  std::vector<AppSession::FlatListEntry> entries;
  std::vector<const OutlineItem*> all;
  for (const auto& row : rows) {
    for (const auto* p : Branchwise::flattenedPointers(row)) {
      entries.push_back(AppSession::FlatListEntry::make(*p));
      all.push_back(p);
    }
  }
  auto find = [&](const ID& id) -> const OutlineItem* {
    const auto it = std::find_if(all.begin(), all.end(), [&](auto* p) { return p->id == id; });
    return it == all.end() ? nullptr : *it;
  };
  for (const auto& [query, expected] : cases) {
    const auto results = rankedResults(entries, nullptr, QuorKit::fuzzyNormalized(query), find);
    EXPECT_EQ(titles(results), expected) << "query \"" << query << "\"";
  }
}

TEST(Ranking, RealMenusRankInTheOrderAPersonExpects) {
  World world;
  // Close Window was run this morning: it leads every query it matches.
  world.frecency[urlOf({"File", "Close Window"})] = 200;
  withWorld(world, [] {
    // mousepad's menus.
    expectRankings(
        {
            {"File",
             {"New", "New Window", "New From Template \u203A Empty", "Open...", "Save",
              "Save As...", "Save All", "Print...", "Close Tab", "Close Window", "Quit",
              "Open Recent \u203A Clear History"}},
            {"Edit",
             {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete Selection", "Delete Line",
              "Select All", "Duplicate Line / Selection", "Preferences...",
              "Paste Special \u203A Paste from History", "Paste Special \u203A Paste as Column",
              "Convert \u203A To Lowercase", "Convert \u203A To Uppercase", "Move \u203A Line Up",
              "Move \u203A Line Down"}},
            {"Search",
             {"Find", "Find Next", "Find Previous", "Find and Replace...", "Incremental Search",
              "Go to..."}},
            {"View", {"Select Font...", "Line Numbers", "Toolbar", "Statusbar", "Fullscreen"}},
            {"Document",
             {"Word Wrap", "Tab Size \u203A 4", "Line Ending \u203A Unix (LF)",
              "Line Ending \u203A DOS / Windows (CR LF)", "Write Unicode BOM",
              "Filetype \u203A Source \u203A Dockerfile"}},
            {"Help", {"Contents", "About"}},
        },
        {
            // Spaces in the query are dropped; the words of the title still earn their bonuses.
            {"save as", {"Save As..."}},
            // A whole title typed goes first, then the partial matches by score: the longer
            // titles the query starts before the letters scattered through other titles.
            {"find", {"Find", "Find Next", "Find Previous", "Find and Replace..."}},
            {"new",
             {"New", "New Window", "New From Template", "New From Template \u203A Empty",
              "Line Ending \u203A DOS / Windows (CR LF)", "Move \u203A Line Down"}},
            {"redo", {"Redo", "Source \u203A Dockerfile"}},
            {"undo", {"Undo", "Write Unicode BOM"}},
            {"paste",
             {"Paste", "Paste Special", "Paste Special \u203A Paste as Column",
              "Paste Special \u203A Paste from History"}},
            // Frecency first, whatever the match; then the better match; scattered letters last.
            {"close", {"Close Window", "Close Tab", "Convert \u203A To Lowercase"}},
            {"sel",
             {"Select All", "Select Font...", "Delete Selection", "Duplicate Line / Selection",
              "Save All", "Source \u203A Dockerfile", "Paste Special",
              "Paste Special \u203A Paste as Column", "Paste Special \u203A Paste from History"}},
            // A parent's title is searched with the item of a submenu.
            {"conup", {"Convert \u203A To Uppercase"}},
            // A title that starts with the query first, the shorter before the longer (a submenu
            // is a row too); then the query at a word start inside the title.
            {"line",
             {"Line Ending", "Line Numbers", "Line Ending \u203A Unix (LF)", "Delete Line",
              "Move \u203A Line Up", "Line Ending \u203A DOS / Windows (CR LF)",
              "Move \u203A Line Down", "Duplicate Line / Selection"}},
            {"quit", {"Quit"}},
        });
  });
  // A Qt 5 editor's: an encoding and the date lie under the letters of New and Paste.
  World qtEditor;
  withWorld(qtEditor, [] {
    expectRankings(
        {
            {"File", {"New", "Open...", "Save", "Save As...", "Close", "Quit"}},
            {"Edit", {"Undo", "Redo", "Cut", "Copy", "Paste", "Paste Date and Time", "Select All"}},
            {"Encoding",
             {"Western European \u203A Windows-1252", "Western European \u203A ISO-8859-15",
              "Unicode \u203A UTF-8"}},
        },
        {
            {"new", {"New", "Western European \u203A Windows-1252"}},
            {"paste", {"Paste", "Paste Date and Time"}},
            {"cut", {"Cut", "Unicode \u203A UTF-8"}},
        });
  });
}

// Equal ranks keep the menu's order, also in a list long enough that a sort which does not keep
// it would move them; the frecency of one still takes it first.
TEST(Ranking, EqualRanksKeepTheMenuOrderInALongList) {
  World world;
  world.frecency[urlOf({"Generated", "Item 50"})] = 5;
  withWorld(world, [] {
    std::vector<std::string> items;
    for (int k = 10; k < 70; ++k) items.push_back("Item " + std::to_string(k));
    std::vector<std::string> expected = {"Item 50"};
    std::copy_if(items.begin(), items.end(), std::back_inserter(expected),
                 [](const std::string& title) { return title != "Item 50"; });
    expectRankings({{"Generated", items}}, {{"item", expected}});
  });
}

// Every match of a search is looked up by its index path: found among thousands of siblings, and
// in a level whose rows are not in menu order; a path that no row has finds nothing.
TEST(Rows, MenuRowsAreFoundByPathInWideAndUnorderedLevels) {
  World world;
  withWorld(world, [] {
    auto menu = [](IndexPath path, int children, bool reversed) {
      OutlineItem row = makeIDOnlyOutlineItem(ID::menuItem(path));
      for (int k = 0; k < children; ++k) {
        IndexPath below = path;
        below.push_back(reversed ? children - 1 - k : k);
        row.children.push_back(makeIDOnlyOutlineItem(ID::menuItem(below)));
      }
      return row;
    };
    State state;
    state.targetApp = editorApp();
    AppSession session = AppSession::make("org.example.Editor");
    session.rootItems = {menuItemsGroupRowItem(), menu({0, 0}, 3000, false),
                         menu({0, 1}, 40, true)};
    state.sessions[state.targetApp->processIdentifier] = session;
    const auto& root = state.currentRootItems();
    for (const int k : {0, 1, 1499, 2998, 2999}) {
      EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 0, k})), &root[1].children[k]) << k;
    }
    for (const int k : {0, 7, 39}) {
      EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 1, k})), &root[2].children[39 - k]) << k;
    }
    EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 1})), &root[2]);
    EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 0, 3000})), nullptr);
    EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 0, 5, 0})), nullptr);
    EXPECT_EQ(state.findOutlineItem(ID::menuItem({0, 2, 0})), nullptr);
  });
}

// A search looks its matches up one after another with one finder, which keeps the rows of the
// last path: each look-up finds what a look-up of its own finds, whatever came before it (the
// same menu, a deeper or shallower row, another menu, a path that no row has), also in a menu
// whose rows stand off their own index (a gap where a separator was).
TEST(Rows, OneFinderFindsEachPathAsItsOwnLookUpDoes) {
  World world;
  withWorld(world, [] {
    auto row = [](IndexPath path, std::vector<OutlineItem> children = {}) {
      OutlineItem item = makeIDOnlyOutlineItem(ID::menuItem(std::move(path)));
      item.children = std::move(children);
      return item;
    };
    State state;
    state.targetApp = editorApp();
    AppSession session = AppSession::make("org.example.Editor");
    session.rootItems = {menuItemsGroupRowItem(),
                         row({0, 0}, {row({0, 0, 0}, {row({0, 0, 0, 0}), row({0, 0, 0, 1})}),
                                      row({0, 0, 2}), row({0, 0, 3}, {row({0, 0, 3, 0})})}),
                         row({0, 1}, {row({0, 1, 0}), row({0, 1, 1})})};
    state.sessions[state.targetApp->processIdentifier] = session;
    const auto& root = state.currentRootItems();
    const OutlineItem& file = root[1];
    const OutlineItem& edit = root[2];
    const std::vector<std::pair<IndexPath, const OutlineItem*>> lookUps = {
        {{0, 0, 0, 1}, &file.children[0].children[1]},
        {{0, 0, 0, 0}, &file.children[0].children[0]},
        {{0, 0, 0, 0}, &file.children[0].children[0]},
        {{0, 0, 3, 0}, &file.children[2].children[0]},
        {{0, 0, 2}, &file.children[1]},
        {{0, 0, 3}, &file.children[2]},
        {{0, 0, 1}, nullptr},
        {{0, 0, 3, 1}, nullptr},
        {{0, 0, 3, 0}, &file.children[2].children[0]},
        {{0, 1, 1}, &edit.children[1]},
        {{0, 1}, &edit},
        {{0, 0}, &file},
        {{1, 0, 0}, nullptr},
        {{0, 0, 0, 1}, &file.children[0].children[1]},
        {{0}, nullptr},
    };
    OutlineRowFinder finder(root);
    for (const auto& [path, row] : lookUps) {
      const std::string where = ::testing::PrintToString(path);
      EXPECT_EQ(state.findOutlineItem(ID::menuItem(path)), row) << where;
      EXPECT_EQ(finder.find(ID::menuItem(path)), row) << where;
    }
    EXPECT_EQ(finder.find(menuItemsGroupRowItem().id), &root[0]);
  });
}

TEST(ItemTree, RecentsKeepTheTenBestAndSkipRowsThatAreNotShown) {
  World world;
  // Twelve scores; Secret is excluded by a rule and has the best score of all.
  const std::vector<std::vector<std::string>> paths = {
      {"File"},           {"File", "New"},           {"File", "Open\u2026"},
      {"File", "Export"}, {"File", "Export", "PDF"}, {"File", "Export", "HTML"},
      {"Edit"},           {"Edit", "Copy"},          {"Edit", "Paste"},
      {"Edit", "Secret"}};
  double score = 1;
  for (const auto& path : paths) world.frecency[urlOf(path)] = score++;
  world.frecency[urlOf({"Edit", "Secret"})] = 1000;
  withWorld(world, [] {
    AppSession session = AppSession::make("org.example.Editor");
    session.menuBarResult = editorMenus();
    buildAppTree(session, {});
    std::vector<std::string> recents;
    for (const auto& row : session.rootItems) {
      if (row.id.recentValue()) recents.push_back(row.title);
    }
    EXPECT_EQ(recents, (std::vector<std::string>{"Paste", "Copy", "Edit", "Export \u203A HTML",
                                                 "Export \u203A PDF", "Export", "Open\u2026", "New",
                                                 "File"}));
    EXPECT_EQ(session.rootItems.front().title, "Recents");
    EXPECT_EQ(session.rootItems.back().id, ID::fallback());
    // The flat list holds every menu item, parents' children ahead of grandchildren.
    std::vector<std::string> flat;
    for (const auto& entry : session.flatListIndex) flat.push_back(entry.searchTitle());
    EXPECT_EQ(flat,
              (std::vector<std::string>{"File", "New", "Open\u2026", "Export", "Export \u203A PDF",
                                        "Export \u203A HTML", "Edit", "Copy", "Paste", "Secret"}));

    // Only excluded rows with visits: no "Recents" header at all.
    AppSession failed = AppSession::make("org.example.Editor");
    failed.menuBarResult = MenuBarService::MenuBarError(MenuBarService::MenuBarError::timedOut);
    buildAppTree(failed, {});
    EXPECT_EQ(titles(failed.rootItems).front(), "Menu Items");
    EXPECT_EQ(failed.rootItems.size(), 2u) << "no Help-menu row after a failed read";
  });
}

TEST(Rendering, AFailedReadKeepsItsErrorRowWhileTheUserTypes) {
  World world;
  withWorld(world, [] {
    const AppError failures[] = {
        AppError::menuBar(MenuBarError(MenuBarError::timedOut)),
        AppError::menuBar(MenuBarError(MenuBarError::apiDisabled)),
        AppError::targetApp("The app quit while its menus were being read."),
        AppError::targetApp(),
    };
    for (const auto& failure : failures) {
      SCOPED_TRACE(failure.message());
      AppSession session = AppSession::make("org.example.Editor");
      session.menuBarResult = failure;
      buildAppTree(session, {});
      const auto rows = makeHelpMenuSearchRow(session.rootItems, "zz");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].id, ID::error(failure));
      EXPECT_EQ(rows[0].title, failure.message());
    }
    // Before the first read has ended there is neither an error nor the Help-menu row.
    EXPECT_TRUE(makeHelpMenuSearchRow({menuItemsGroupRowItem()}, "zz").empty());
  });
}

// A custom theme whose text size is past what the theme editor offers (a hand-edited file) styles
// the rows at the nearest size it offers, not 10 px high around empty glyph boxes.
TEST(Styling, ACustomTextSizePastTheEditorsRangeStylesRowsAtTheNearestSize) {
  World world;
  withWorld(world, [] {
    namespace settings = TavrelSettings;
    settings::Theme custom = settings::draculaTheme();
    custom.id = "hand-edited";
    custom.kind = settings::Theme::Kind::custom;
    auto list = nlohmann::json::parse(settings::encodeThemeList({custom}));
    auto defaults = platform::DefaultsStore::standard();
    defaults->set(settings::keys::selectedLightTheme, "hand-edited");
    defaults->set(settings::keys::selectedDarkTheme, "hand-edited");
    for (const double stored : {1e300, -2.0}) {
      list[0]["textSize"] = stored;
      const std::string text = list.dump();
      defaults->set(settings::keys::customThemes,
                    platform::DefaultsValue::Data(text.begin(), text.end()));
      const auto theme = State{}.currentTheme();
      const double expected =
          stored > 0 ? settings::maximumThemeTextSize() : settings::minimumThemeTextSize();
      const RowStyle style{&theme,         false, false, false, measureLineHeight(theme.textSize),
                           theme.textSize, true};
      OutlineItem row = editorRows().front();
      ASSERT_TRUE(styleOutlineItem(row, style));
      EXPECT_EQ(row.textSize, expected) << stored;
    }
    for (const auto key : {settings::keys::customThemes, settings::keys::selectedLightTheme,
                           settings::keys::selectedDarkTheme}) {
      defaults->remove(key);
    }
  });
}

TEST(Rendering, ExpandedIdentifiersComeParentsFirst) {
  EXPECT_TRUE(compareOutlineItemIDsByIndexPath(ID::menuItem({0, 3}), ID::menuItem({0, 3, 2})));
  EXPECT_TRUE(compareOutlineItemIDsByIndexPath(ID::menuItem({0, 2, 9}), ID::menuItem({0, 3})));
  EXPECT_FALSE(compareOutlineItemIDsByIndexPath(ID::menuItem({0, 3}), ID::menuItem({0, 3})));
  EXPECT_FALSE(compareOutlineItemIDsByIndexPath(ID::menuItem({0, 1}),
                                                ID::recent(ID::Recent::menuItem({0, 2}))));
}

}  // namespace
}  // namespace Tavrel::testing
