/*
 * Checks how errors, menu items and scripts turn into outline rows, and which differences make two
 * ids, rows, updates or sessions unequal. Most tests either walk a table of inputs with expected
 * results, or copy a base value, change one field and compare. A local builder supplies the menu
 * items, and the row-making functions turn them into rows whose titles, subtitles, images and ids
 * are read back. The tests share no fixture, and the browsing mode checks keep their values in
 * in-memory stores.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "Features/Global/AppError.h"
#include "Features/Global/AppSession.h"
#include "Features/Global/BrowsingMode.h"
#include "Features/Global/OutlineItem.h"
#include "Features/Global/OutlineUpdate.h"
#include "Features/Global/RunningApplication.h"
#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Packages/UserScriptService/UserScript.h"

namespace {

using namespace Tavrel;
using MenuBarService::MenuBarError;
using MenuBarService::MenuItem;
using UserScriptService::UserScriptError;
using ID = OutlineItem::ID;

// Folding goes by the type of the thrown object: the two engine errors become the matching payload
// case with their code kept, and an AppError passes through as it is. The last two rows end as
// unknown. The plain int matters because it does not derive from std::exception, so a handler for
// that base class alone would miss it.
TEST(AppError, FoldsThrownErrorsByType) {
  struct Case {
    std::exception_ptr thrown;
    AppError expected;
    std::string_view message;
  };
  const Case cases[] = {
      {std::make_exception_ptr(MenuBarError(MenuBarError::timedOut)),
       AppError::menuBar(MenuBarError::timedOut),
       "This app is busy or unresponsive. Please try again later."},
      {std::make_exception_ptr(UserScriptError(UserScriptError::nonZeroExitCode)),
       AppError::userScript(UserScriptError::nonZeroExitCode), "Script terminated with an error."},
      {std::make_exception_ptr(AppError::targetApp()), AppError::targetApp(),
       "Failed to get the menu bar owning application."},
      // The engine's diagnosis of a target it cannot read reaches the error row unchanged.
      {std::make_exception_ptr(MenuBarService::UnreachableAppError::quit(7)),
       AppError::targetApp("The app quit while its menus were being read. Start it again and "
                           "retry."),
       "The app quit while its menus were being read. Start it again and retry."},
      {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())),
       AppError::unknown(), "An unknown error has occurred."},
      {std::make_exception_ptr(42), AppError::unknown(), "An unknown error has occurred."},
  };
  for (const auto& c : cases) {
    const AppError folded = AppError::init(c.thrown);
    EXPECT_EQ(folded, c.expected) << c.message;
    // The text is compared apart from the error, so a changed wording fails even when the case and
    // payload still match.
    EXPECT_EQ(folded.message(), c.message);
  }
}

TEST(AppError, PayloadCasesAreDistinctFromOwnCases) {
  // First cases of two different payload enumerations, and the two "unknown"s.
  EXPECT_NE(AppError::userScript(UserScriptError::scriptLoad),
            AppError::menuBar(MenuBarError::apiDisabled));
  EXPECT_NE(AppError::menuBar(MenuBarError::unknown), AppError::unknown());
  EXPECT_NE(AppError::menuBar(MenuBarError::unknown).message(), AppError::unknown().message());
  // Going through allCases checks the forwarded text for each listed code, so a code added to that
  // list is covered without a change here.
  for (auto c : MenuBarError::allCases) {
    EXPECT_EQ(AppError::menuBar(c).message(), MenuBarError(c).message());  // the engine's text
  }
  // Three ids go in and two remain: the repeated apiDisabled collapses, while timedOut stays
  // because the payload is part of the id's identity.
  const std::unordered_set<ID> ids = {ID::error(AppError::menuBar(MenuBarError::apiDisabled)),
                                      ID::error(AppError::menuBar(MenuBarError::timedOut)),
                                      ID::error(AppError::menuBar(MenuBarError::apiDisabled))};
  EXPECT_EQ(ids.size(), 2u);
}

// The table has to list the cases in declaration order, since the loop compares each variant index
// with a running position from 0 to 5. Moving or inserting an alternative shifts the indexes and
// fails here.
TEST(OutlineItemID, CasesKeepTheirDeclarationOrder) {
  const std::pair<ID, ID::Case> cases[] = {
      {ID::groupRow(GroupRow::recents), ID::Case::groupRow},
      {ID::menuItem({0, 1}), ID::Case::menuItem},
      {ID::script("/s/a.sh"), ID::Case::script},
      {ID::recent(ID::Recent::menuItem({0, 1})), ID::Case::recent},
      {ID::fallback(), ID::Case::fallback},
      {ID::error(AppError::unknown()), ID::Case::error},
  };
  int position = 0;
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(id.kind(), expected);
    EXPECT_EQ(static_cast<int>(id.value.index()), position++);
  }
}

// The ids are chosen to be near misses: {0, 1} is a prefix of {0, 1, 0} and a reversal of {1, 0},
// and the same script path appears both as a script and as a recent. If equality ignored the case
// or part of the path, the set would end up smaller than the array.
TEST(OutlineItemID, EqualityAndHashFollowCaseAndPayload) {
  // A recent copy and the menu item it copies are different rows of one tree.
  const ID all[] = {ID::menuItem({0, 1}),
                    ID::menuItem({0, 1, 0}),
                    ID::menuItem({1, 0}),
                    ID::recent(ID::Recent::menuItem({0, 1})),
                    ID::recent(ID::Recent::script("/s/a.sh")),
                    ID::script("/s/a.sh"),
                    ID::groupRow(GroupRow::recents),
                    ID::groupRow(GroupRow::scripts),
                    ID::fallback(),
                    ID::error(AppError::unknown())};
  std::unordered_set<ID> set(std::begin(all), std::end(all));
  EXPECT_EQ(set.size(), std::size(all));
  // The lookup uses a fresh copy, so it succeeds only if a copy hashes and compares like its
  // source.
  for (const auto& id : all) EXPECT_TRUE(set.contains(ID(id)));
  EXPECT_EQ(std::hash<ID>{}(ID::menuItem({0, 1})), std::hash<ID>{}(ID::menuItem({0, 1})));
}

// Builds a menu item with just the fields the row builders need; the rest keep their defaults, so
// a test that wants a URL, mark or child sets it afterwards.
MenuItem menuItem(Branchwise::IndexPath id, std::optional<std::string> title,
                  std::vector<std::string> path, std::optional<MenuItem::Role> role) {
  MenuItem m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.path = std::move(path);
  // Depth is one more than the path length: {"File", "Open"} gives 3. A test that needs another
  // depth overrides it on the row.
  m.depth = static_cast<int>(m.path.size()) + 1;
  m.role = role;
  return m;
}

TEST(Builders, MenuItemRowsFollowTheirRole) {
  using Role = MenuItem::Role;
  struct Case {
    std::optional<Role> role;
    bool isLeaf;
    std::optional<ImageID> image;
  };
  const Case cases[] = {
      {Role::app, false, std::nullopt},
      {Role::menuBar, false, std::nullopt},
      {Role::menuBarItem, false, ImageID::menuBarItem},
      {Role::subMenu, false, ImageID::subMenu},
      {Role::menuItem, true, ImageID::menuItem},
      {std::nullopt, true, std::nullopt},
  };
  // Id, title and path are the same for each case, so a difference in leaf state or image can come
  // only from the role.
  for (const auto& c : cases) {
    const auto row =
        makeMenuItemOutlineItems(menuItem({0, 1, 2}, "Open", {"File", "Open"}, c.role));
    EXPECT_EQ(row.isLeaf, c.isLeaf);
    EXPECT_EQ(row.imageID, c.image);
  }
}

TEST(Builders, MenuItemRowCarriesTitlesPathAndChildren) {
  auto m = menuItem({0, 1, 0}, "Open Recent", {"File", "Open Recent"}, MenuItem::Role::subMenu);
  m.isEnabled = false;
  m.commandLabel = "\u2303O";
  m.mark = "\u2713";
  m.url = "menubar://org.example/File/Open%20Recent";
  m.validity = MenuItem::Validity::invalid(MenuItem::Validity::Reason::userExcluded);
  m.children.push_back(
      menuItem({0, 1, 0, 0}, std::nullopt, {"File", "Open Recent", ""}, MenuItem::Role::menuItem));
  const auto row = makeMenuItemOutlineItems(m);
  EXPECT_EQ(row.id, ID::menuItem({0, 1, 0}));
  EXPECT_EQ(row.title, "Open Recent");
  EXPECT_EQ(row.searchTitle, "Open Recent");
  // The subtitle is the path without its last component. Here {"File", "Open Recent"} leaves
  // "File"; the child below has one component more and gets both names joined by the angle sign.
  EXPECT_EQ(row.subtitle, "File");
  EXPECT_EQ(row.commandLabel, "\u2303O");
  EXPECT_EQ(row.commandText, "Ctrl+O");
  EXPECT_EQ(row.mark, "\u2713");
  EXPECT_EQ(row.url, m.url);
  EXPECT_FALSE(row.isEnabled);
  EXPECT_FALSE(row.isValid);  // built all the same, children kept
  // ASSERT rather than EXPECT, because the next line reads the first child and must not run on an
  // empty list.
  ASSERT_EQ(row.children.size(), 1u);
  const auto& untitled = row.children[0];
  // A missing title becomes an empty string in the row, whereas a missing URL stays absent.
  EXPECT_EQ(untitled.title, "");
  EXPECT_EQ(untitled.subtitle, "File \u203A Open Recent");
  EXPECT_FALSE(untitled.url.has_value());
  EXPECT_EQ(untitled.quickSelectData, QuickSelectionData::none());
}

// Linux has no logo menu and no logo glyph: the first menu of every application keeps its title.
TEST(Builders, FirstMenuKeepsItsTitlesOnThisDesktop) {
  const auto bar =
      makeMenuItemOutlineItems(menuItem({0, 0}, "File", {"File"}, MenuItem::Role::menuBarItem));
  EXPECT_EQ(bar.title, "File");
  EXPECT_EQ(bar.pathComponents, std::vector<std::string>{"File"});
  // A path of one component has nothing before its last, so the subtitle is empty.
  EXPECT_EQ(bar.subtitle, "");
  const auto inner = makeMenuItemOutlineItems(
      menuItem({0, 0, 3}, "File", {"File", "File"}, MenuItem::Role::menuItem));
  EXPECT_EQ(inner.title, "File");
  EXPECT_EQ(inner.pathComponents, (std::vector<std::string>{"File", "File"}));
  EXPECT_EQ(inner.subtitle, "File");
}

TEST(Builders, OtherRowsTable) {
  UserScriptService::UserScript script;
  script.url = "/home/me/Scripts/org.example/My Script.sh";
  script.title = "My Script";
  const auto scriptRow = makeScriptOutlineItems(script);
  EXPECT_EQ(scriptRow.id, ID::script(script.url));
  // The id keeps the raw path, while the URL gets the file scheme and percent-encoding, so the
  // space in the name becomes %20.
  EXPECT_EQ(scriptRow.url, "file:///home/me/Scripts/org.example/My%20Script.sh");
  EXPECT_EQ(scriptRow.pathComponents, (std::vector<std::string>{"Scripts", "My Script"}));
  EXPECT_EQ(scriptRow.subtitle, "Scripts");
  EXPECT_EQ(scriptRow.depth, 0);
  EXPECT_EQ(scriptRow.imageID, ImageID::script);

  const auto error = makeErrorOutlineItem(AppError::menuBar(MenuBarError::invalidMenuBar));
  EXPECT_EQ(error.title, "This app has no menu bar, or a non\u2013standard one.");
  EXPECT_EQ(error.searchTitle, error.title);
  EXPECT_EQ(error.imageID, ImageID::error);

  const std::pair<const OutlineItem*, std::string_view> groups[] = {
      {&recentsGroupRowItem(), "Recents"},
      {&menuItemsGroupRowItem(), "Menu Items"},
      {&scriptsGroupRowItem(), "Scripts"},
      {&searchGroupRowItem(), "Search"},
      {&filteringGroupRowItem(), "Filtering"}};
  for (const auto& [row, name] : groups) {
    EXPECT_EQ(row->title, name);
    EXPECT_FALSE(row->isEnabled);
    EXPECT_EQ(row->rowHeight, 16.0);
    EXPECT_FALSE(row->imageID.has_value());
    EXPECT_TRUE(row->children.empty());
  }

  const auto& help = makeHelpMenuSearchItem();
  EXPECT_EQ(help.id, ID::fallback());
  EXPECT_EQ(help.title, "Search Help Menu");
  EXPECT_EQ(help.searchTitle, "");
  // Comparing addresses shows that repeated calls hand out the same object, not equal copies.
  EXPECT_EQ(&help, &makeHelpMenuSearchItem());

  const auto probe = makeIDOnlyOutlineItem(scriptRow.id);
  EXPECT_EQ(probe.id, scriptRow.id);
  // A row made from an id alone shares that id but is not equal to the full row, so row equality
  // looks at more than the id.
  EXPECT_NE(probe, scriptRow);
}

TEST(QuickSelection, NumberedRowsShowTheCtrlDigit) {
  // The index counts from zero and the digit shown from one, so index 4 is labelled with 5.
  EXPECT_EQ(QuickSelectionData::numbered(4), (QuickSelectionData{4, "\u23035", false, "Ctrl+5"}));
  EXPECT_EQ(QuickSelectionData::none(), (QuickSelectionData{-1, "", true}));
}

TEST(OutlineUpdate, EveryFieldCounts) {
  OutlineUpdate base;
  base.items = {makeGroupRowItem(GroupRow::search)};
  base.expandedItemIDs = {ID::menuItem({0, 1}), ID::menuItem({0, 2})};
  auto animated = base;
  animated.animation = OutlineAnimation::descend;
  EXPECT_NE(base, animated);
  // The rows are shared between copies: a change to one copy's leaves the other's as they were,
  // and equal rows held apart compare equal.
  auto ranked = base;
  ranked.items.edit()[0].frecencyScore = 1;
  EXPECT_NE(base, ranked);
  EXPECT_EQ(base.items[0].frecencyScore, 0);
  auto ranged = base;
  ranged.items.edit()[0].matchRanges = {{0, 1}};
  EXPECT_NE(base, ranged);
  auto rebuilt = base;
  // Copying the rows into a new vector gives this update storage of its own, so the equality below
  // has to come from comparing contents.
  rebuilt.items = std::vector<OutlineItem>(base.items.begin(), base.items.end());
  EXPECT_EQ(base, rebuilt);
  auto reordered = base;
  // The order of expanded ids counts in an update, unlike in a session, where the same swap leaves
  // two values equal.
  std::swap(reordered.expandedItemIDs[0], reordered.expandedItemIDs[1]);
  EXPECT_NE(base, reordered);
}

TEST(AppSession, ContextualTitles) {
  struct Case {
    std::string title;
    std::vector<std::string> path;
    int depth;
    ContextualTitle expected;
  };
  const Case cases[] = {
      {"D", {"A", "B", "C", "D"}, 4, {"C \u203A D", "A \u203A B"}},
      {"C", {"A", "B", "C"}, 3, {"C", "A \u203A B"}},
      {"B", {"A", "B"}, 4, {"B", "A"}},
      {"Solo", {}, 0, {"Solo", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contextualTitle(c.title, c.path, c.depth), c.expected) << c.title;
  }
  OutlineItem row = makeMenuItemOutlineItems(
      menuItem({0, 1, 0, 2}, "D", {"A", "B", "C", "D"}, MenuItem::Role::menuItem));
  // The builder's depth for a four-part path is 5, so it is set to 4 here to match the first table
  // case.
  row.depth = 4;
  row.title = "Shown";  // the entry searches the reported title
  const auto entry = AppSession::FlatListEntry::make(row);
  EXPECT_EQ(entry.contextualTitle, "C \u203A D");
  EXPECT_EQ(entry.searchTitle(), "C \u203A D");
  EXPECT_EQ(entry.id, row.id);
  // Above that depth the entry shows the row's title and searches its search title.
  row.depth = 3;
  const auto shallow = AppSession::FlatListEntry::make(row);
  EXPECT_EQ(shallow.contextualTitle, "Shown");
  EXPECT_EQ(shallow.searchTitle(), "D");
  row.title = "D";
  EXPECT_EQ(AppSession::FlatListEntry::make(row).searchTitle(), "D");
}

TEST(AppSession, Equality) {
  const auto base = AppSession::make("org.example");
  EXPECT_TRUE(base.scope.isRoot());
  // A new session starts at the earliest time point the clock can express, so a real save time
  // differs from it.
  EXPECT_EQ(base.saveDate, AppSession::Clock::time_point::min());

  auto saved = base;
  saved.saveDate = AppSession::Clock::now();
  EXPECT_NE(base, saved);

  auto a = base, b = base;
  // The same two ids in opposite order: expanded rows compare as a set.
  a.expandedItemIDs = {ID::menuItem({0, 1}), ID::menuItem({0, 2})};
  b.expandedItemIDs = {ID::menuItem({0, 2}), ID::menuItem({0, 1})};
  EXPECT_EQ(a, b);

  auto failedA = base, failedB = base, empty = base;
  failedA.menuBarResult = AppSession::MenuBarResult(MenuBarError(MenuBarError::timedOut));
  failedB.menuBarResult = AppSession::MenuBarResult(MenuBarError(MenuBarError::apiDisabled));
  // A menu bar that was read and found empty is a result of its own, distinct from the state a new
  // session starts in.
  empty.menuBarResult = AppSession::MenuBarResult(MenuBarService::MenuBar{});
  EXPECT_NE(failedA, failedB);
  EXPECT_NE(base, empty);

  // Both queries read as the same word, one with a single accented letter and one with a plain e
  // plus a combining accent. Their bytes differ, so a bytewise comparison would call the sessions
  // unequal.
  auto composed = base, decomposed = base;
  composed.query = "caf\u00e9";
  decomposed.query = "cafe\u0301";
  EXPECT_EQ(composed, decomposed);
}

TEST(RunningApplication, EveryFieldCounts) {
  const RunningApplication bare{std::nullopt, std::nullopt, std::nullopt, 41};
  EXPECT_EQ(bare, bare);
  EXPECT_EQ(std::hash<RunningApplication>{}(bare),
            std::hash<RunningApplication>{}(RunningApplication(bare)));
  // Only the process identifier changes, so two runs of one application count as different.
  auto relaunched = bare;
  relaunched.processIdentifier = 42;
  EXPECT_NE(bare, relaunched);
  auto named = bare;
  named.localizedName = "";
  EXPECT_NE(bare, named);  // absent is not empty
}

TEST(BrowsingMode, StoredRawValues) {
  struct Case {
    std::optional<std::int64_t> stored;
    BrowsingMode expected;
  };
  // An absent value and the unknown number 7 both fall back to list, so a bad stored setting still
  // gives a usable mode.
  const Case cases[] = {{std::nullopt, BrowsingMode::list},
                        {0, BrowsingMode::list},
                        {1, BrowsingMode::outline},
                        {7, BrowsingMode::list}};
  for (const auto& c : cases) {
    auto store = platform::DefaultsStore::inMemory();
    // With no stored value the key is left unset, which tests a missing key rather than a stored
    // null.
    if (c.stored) store->set(kBrowsingModeKey, platform::DefaultsValue(*c.stored));
    EXPECT_EQ(sharedBrowsingMode(store).get(), c.expected);
  }
  auto store = platform::DefaultsStore::inMemory();
  auto first = sharedBrowsingMode(store);
  auto second = sharedBrowsingMode(store);
  first.set(BrowsingMode::outline);
  EXPECT_EQ(second.get(), BrowsingMode::outline);  // one value for every holder
  // The change reaches the store as well, as the raw integer 1 that the table above reads back as
  // outline.
  EXPECT_EQ(store->object(kBrowsingModeKey), platform::DefaultsValue(std::int64_t{1}));
  // The raw conversion reports an unknown number as no value; the fallback to list is applied by
  // the shared setting.
  EXPECT_EQ(browsingModeFromRawValue(2), std::nullopt);
}

}  // namespace
