// The walk over scripted applications: the records it makes, the failures it reports, the
// rules it applies and the cache it stores.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Tests/MockMenuBar.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"

namespace MenuBarService {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Reason = MenuItem::Validity::Reason;
using Role = MenuItem::Role;

// Runs menu bar fetches end to end against a scripted application and checks what comes back, what
// is thrown, which reads were made and what is left in the cache. A typical test builds a
// MockMenuBar, scripts failures or hooks on it, makes a service on its client and sends a request
// through fetchMenuBar, which installs a clock and blocks until the fetch ends. The tests share
// only constants and helper functions; each application and service is made afresh inside a test.
// Failures and hooks are keyed by element id, so they have to be set before the read they are
// meant to meet.
constexpr pid_t kPid = 4242;
constexpr const char* kBundle = "org.example.app";

// Holds nine entries: three on the bar (File, Edit, Empty), four in File, one in Open Recent and
// one in Edit. Index paths, cache sizes and item counts in the tests below are worked out from
// this shape, so adding or moving an entry here changes many of them. Empty opens no menu, and the
// third item of File has no title and plays the separator.
std::vector<Item> sampleMenus() {
  return {
      menu("File", {item("New", {{"AXMenuItemCmdChar", str("n")},
                                 {"AXMenuItemCmdModifiers", num(0)},
                                 {"AXEnabled", boolean(true)},
                                 {"AXIdentifier", str("file.new")}}),
                    menu("Open Recent", {item("Clear Menu")}), item(""),
                    item("Save As\u2026", {{"AXMenuItemCmdChar", str("s")},
                                           {"AXMenuItemCmdModifiers", num(1)},
                                           {"AXEnabled", boolean(false)},
                                           {"AXMenuItemMarkChar", str("\u2713")}})}),
      menu("Edit", {item("Undo")}),
      item("Empty"),
  };
}

// Fills in only the process, the names and the rules. A test that needs another setting, such as
// readsIdentifiers, changes the returned request before it fetches.
MenuBarServiceFetchRequest request(std::vector<std::string> rules = {}) {
  return {kPid, kBundle, "Example", std::move(rules)};
}

// The clock is installed as a dependency around the call, so the waits of the fetch run on it and
// not on real time. With the default ImmediateClock a two-minute retry ends at once, while the
// clock's own time still moves on. The closures take the request and the clock by reference, which
// holds because blockingWait does not return before the fetch has ended.
MenuBar fetchMenuBar(
    const std::shared_ptr<MenuBarService>& service, MenuBarServiceFetchRequest r,
    std::shared_ptr<platform::Clock> clock = std::make_shared<platform::ImmediateClock>()) {
  return platform::blockingWait(platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<platform::ContinuousClockKey>(clock); },
      [&] { return service->getMenuBar(r); }));
}

// Keeps the items and drops the notice about a cut, so a test that cares whether entries were left
// out has to call fetchMenuBar.
std::vector<MenuItem> fetch(
    const std::shared_ptr<MenuBarService>& service, MenuBarServiceFetchRequest r,
    std::shared_ptr<platform::Clock> clock = std::make_shared<platform::ImmediateClock>()) {
  return fetchMenuBar(service, std::move(r), std::move(clock)).items;
}

// Catches MenuBarError alone: another exception type, such as UnreachableAppError or
// InvalidRuleError, passes through and fails the test. A fetch that succeeds is recorded as a
// failure and gives unknown, so the caller's comparison still has a value to work with.
MenuBarError::Case fetchError(const std::shared_ptr<MenuBarService>& service,
                              MenuBarServiceFetchRequest r = request()) {
  try {
    fetch(service, std::move(r));
  } catch (const MenuBarError& error) {
    return error.value;
  }
  ADD_FAILURE() << "the fetch did not fail";
  return MenuBarError::unknown;
}

// Walks down by position: {0, 0, 1, 0} becomes items[0], its child 1, then that one's child 0. The
// path needs at least two indices, and a missing entry throws out_of_range rather than reading
// past the end. The result points into the vector passed in, so that vector must outlive the
// reference.
const MenuItem& at(const std::vector<MenuItem>& items, IndexPath path) {
  // Result entries are [0, k]: drop the menu bar's 0.
  const MenuItem* node = &items.at(static_cast<std::size_t>(path.at(1)));
  for (std::size_t i = 2; i < path.size(); ++i)
    node = &node->children.at(static_cast<std::size_t>(path[i]));
  return *node;
}

// Turns cached elements into their mock ids so that two snapshots can be compared as plain maps. A
// process with no cache gives an empty map, which makes the later contains checks false instead of
// failing on a missing value.
std::map<IndexPath, std::string> cacheIds(const MenuBarService& service, pid_t pid) {
  std::map<IndexPath, std::string> out;
  const auto cached = service.cachedElements(pid);
  if (!cached) return out;
  for (const auto& [path, element] : *cached) out[path] = MockMenuBar::idOf(element);
  return out;
}

// Each field asked for is one more message to answer for some toolkits: an entry is asked only for
// what its record uses.
TEST(MenuBarWalk, AsksEachEntryOnlyForTheFieldsItsRecordUses) {
  using Names = std::vector<std::string>;
  // The order counts, because askedOf returns the names in the order of the last multiple read and
  // the vectors are compared element by element. AXIdentifier comes last, and only when the
  // request asks for it.
  const Names item{"AXTitle",
                   "AXChildren",
                   "AXEnabled",
                   "AXMenuItemMarkChar",
                   "AXMenuItemCmdChar",
                   "AXMenuItemCmdGlyph",
                   "AXMenuItemCmdModifiers"};
  Names itemWithIdentifier = item;
  itemWithIdentifier.push_back("AXIdentifier");
  for (const bool readsIdentifiers : {false, true}) {
    SCOPED_TRACE(readsIdentifiers ? "with identifiers" : "without identifiers");
    MockMenuBar app(sampleMenus());
    auto service = MenuBarService::make(app.client);
    auto r = request();
    r.readsIdentifiers = readsIdentifiers;
    fetch(service, r);
    // An entry on the bar is asked for the same two fields whether or not identifiers are wanted.
    EXPECT_EQ(app.askedOf("0.0"), (Names{"AXTitle", "AXChildren"}));  // a menu bar entry
    EXPECT_EQ(app.askedOf("0.0.0"), readsIdentifiers ? itemWithIdentifier : item);
  }
}

TEST(MenuBarWalk, RecordsEveryEntryWithItsFields) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request());

  ASSERT_EQ(items.size(), 3u);
  MenuItem newItem;
  // The id starts with the menu bar's own 0, so New, the first item of the first menu, is {0, 0,
  // 0} and its depth is 3, the number of indices. The title path leaves the bar out and has two
  // parts.
  newItem.id = {0, 0, 0};
  newItem.title = "New";
  newItem.path = {"File", "New"};
  newItem.depth = 3;
  newItem.pid = kPid;
  newItem.role = Role::menuItem;
  // The script gives the character as a lower-case n with modifiers 0; the record holds an
  // upper-case N with Command. Save As, scripted with modifiers 1, gets Shift as well.
  newItem.command = MenuItem::Command{"N", Modifiers::fromCarbon(Modifiers::kCarbonCommand)};
  newItem.commandLabel = "\u2318N";
  // With an identifier, the last part of the address is an underscore and the identifier follows
  // as a query. The entries without one, such as Clear Menu below, end in their percent-encoded
  // title.
  newItem.url = "menubar://org.example.app/File/_?id=file.new";
  newItem.identifier = "file.new";
  newItem.parent = IndexPath{0, 0};
  EXPECT_EQ(at(items, {0, 0, 0}), newItem);

  const MenuItem& file = at(items, {0, 0});
  EXPECT_EQ(file.role, Role::menuBarItem);
  EXPECT_EQ(file.depth, 2);
  EXPECT_EQ(file.path, (std::vector<std::string>{"File"}));
  EXPECT_EQ(file.parent, IndexPath{0});
  EXPECT_EQ(file.url, "menubar://org.example.app/File");
  EXPECT_EQ(file.identifier, std::nullopt);  // never read at depth 2
  EXPECT_EQ(file.children.size(), 4u);

  const MenuItem& recent = at(items, {0, 0, 1});
  EXPECT_EQ(recent.role, Role::subMenu);
  const MenuItem& clear = at(items, {0, 0, 1, 0});
  EXPECT_EQ(clear.path, (std::vector<std::string>{"File", "Open Recent", "Clear Menu"}));
  EXPECT_EQ(clear.depth, 4);
  EXPECT_EQ(clear.url, "menubar://org.example.app/File/Open%20Recent/Clear%20Menu");

  // An entry without a title adds nothing to the path, so it carries its parent's path, and it has
  // no address since nothing in it could tell it from its siblings.
  const MenuItem& separator = at(items, {0, 0, 2});
  EXPECT_EQ(separator.title, std::nullopt);
  EXPECT_EQ(separator.path, (std::vector<std::string>{"File"}));
  EXPECT_EQ(separator.validity, MenuItem::Validity::invalid(Reason::noTitle));
  EXPECT_EQ(separator.url, std::nullopt);

  // Being disabled does not make an entry invalid: isEnabled and validity are separate, and only
  // the first is false here.
  const MenuItem& saveAs = at(items, {0, 0, 3});
  EXPECT_FALSE(saveAs.isEnabled);
  EXPECT_EQ(saveAs.mark, "\u2713");
  EXPECT_EQ(saveAs.commandLabel, "\u21E7\u2318S");
  EXPECT_EQ(saveAs.url, "menubar://org.example.app/File/Save%20As%E2%80%A6");
  EXPECT_TRUE(saveAs.validity.isValid());

  // The role of a top-level entry comes from its place on the bar, so Empty is a menuBarItem even
  // though it opens nothing.
  const MenuItem& empty = at(items, {0, 2});
  EXPECT_EQ(empty.role, Role::menuBarItem);
  EXPECT_TRUE(empty.children.empty());

  // The menu bar under [] and [0]; every entry read under its index path.
  const auto cache = cacheIds(*service, kPid);
  EXPECT_EQ(cache.at({}), "0");
  EXPECT_EQ(cache.at({0}), "0");
  EXPECT_EQ(cache.at({0, 0, 1, 0}), "0.0.1.0");
  EXPECT_EQ(cache.at({0, 2}), "0.2");
  // Two keys for the bar, three top-level entries, four items in File, Clear Menu and Undo: 11 in
  // all. The separator is cached as well, although its record is invalid.
  EXPECT_EQ(cache.size(), 2u + 3u + 4u + 1u + 1u);
}

TEST(MenuBarWalk, ReadsEachEntryInOneCallAndItsMenuInOneMore) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  fetch(service, request());
  // File costs two calls: one multiple read for its fields and one read of the children of the
  // menu it opens. A title read singly would show up under its own attribute name, which is why
  // the count for AXTitle has to be zero.
  EXPECT_EQ(app.count({"0.0", "multiple"}), 1);
  EXPECT_EQ(app.count({"0.0/menu", "AXChildren"}), 1);
  EXPECT_EQ(app.count({"0.0.0", "multiple"}), 1);
  EXPECT_EQ(app.count({"0.0.0", "AXTitle"}), 0);
  EXPECT_EQ(app.count({"app", "AXMenuBar"}), 1);
}

// clang-format off
struct FailureCase {
  const char* name;
  // The id as it is before the rebuild; the test adds the suffix to it, except for app, whose
  // element stays the same.
  const char* element;
  const char* attribute;   // "multiple" for the multiple-attribute read
  platform::ax::AXError error;
  MenuBarError::Case thrown;
};
// The error code alone does not settle the outcome. A busy answer is timedOut and a disabled API
// is apiDisabled at whatever level they are met, whereas the remaining codes in the table mean
// invalidMenuBar and are listed only for the application and the bar itself.
const FailureCase kFailureCases[] = {
  {"noMenuBar",              "app",      "AXMenuBar",  platform::ax::kAXErrorNoValue,              MenuBarError::invalidMenuBar},
  {"menuBarUnsupported",     "app",      "AXMenuBar",  platform::ax::kAXErrorAttributeUnsupported, MenuBarError::invalidMenuBar},
  {"menuBarApiDisabled",     "app",      "AXMenuBar",  platform::ax::kAXErrorAPIDisabled,          MenuBarError::apiDisabled},
  {"barChildrenBusy",        "0",        "AXChildren", platform::ax::kAXErrorCannotComplete,       MenuBarError::timedOut},
  {"barChildrenApiDisabled", "0",        "AXChildren", platform::ax::kAXErrorAPIDisabled,          MenuBarError::apiDisabled},
  {"barChildrenFailure",     "0",        "AXChildren", platform::ax::kAXErrorFailure,              MenuBarError::invalidMenuBar},
  {"entryBusy",              "0.1",      "multiple",   platform::ax::kAXErrorCannotComplete,       MenuBarError::timedOut},
  {"itemApiDisabled",        "0.0.1.0",  "multiple",   platform::ax::kAXErrorAPIDisabled,          MenuBarError::apiDisabled},
  {"submenuBusy",            "0.0.1/menu", "AXChildren", platform::ax::kAXErrorCannotComplete,     MenuBarError::timedOut},
};
// clang-format on

class MenuBarWalkFailure : public ::testing::TestWithParam<FailureCase> {};

// The first fetch succeeds and fills the cache, and the second one meets the failure. Both the
// error and the state of the cache afterwards are checked.
TEST_P(MenuBarWalkFailure, EndsTheFetchAndKeepsTheOldCache) {
  const auto& c = GetParam();
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  fetch(service, request());
  const auto before = cacheIds(*service, kPid);

  // The rebuilt tree has the same shape but new elements, whose ids end in an apostrophe. Without
  // that, a cache replaced by the second walk would look equal to the old one and the comparison
  // would prove nothing. The suffix goes at the very end, so the submenu's id becomes 0.0.1/menu'.
  app.rebuild(sampleMenus(), "'");
  std::string element = std::string(c.element);
  if (element != "app") element += "'";
  if (std::string(c.attribute) == "multiple")
    app.failMultipleRead(element, c.error);
  else
    app.failRead(element, c.attribute, c.error);

  EXPECT_EQ(fetchError(service), c.thrown);
  // Only the "no menu bar" outcomes come from a completed walk, which replaces the cache.
  if (c.thrown == MenuBarError::invalidMenuBar) {
    EXPECT_NE(cacheIds(*service, kPid), before);
  } else {
    EXPECT_EQ(cacheIds(*service, kPid), before);
  }
  // Only AXMenuBar is retried, and only for cannotComplete.
  EXPECT_EQ(app.count({"app", "AXMenuBar"}), 2);
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, MenuBarWalkFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarWalk, RetriesABusyMenuBarEveryQuarterSecondForTwoMinutesOfClockTime) {
  MockMenuBar app(sampleMenus());
  app.failRead("app", "AXMenuBar", platform::ax::kAXErrorCannotComplete);
  auto service = MenuBarService::make(app.client);
  auto clock = std::make_shared<platform::ImmediateClock>();
  const auto start = clock->now();
  EXPECT_THROW(fetch(service, request(), clock), MenuBarError);
  // A read every 250 ms over 120 s makes 480 reads, the first at 0 s and the last at 119.75 s. The
  // elapsed time of exactly 120 s shows that the wait after the last read is still spent before
  // the fetch gives up.
  EXPECT_EQ(app.count({"app", "AXMenuBar"}), 480);
  EXPECT_EQ(clock->now() - start, 120s);
}

TEST(MenuBarWalk, ABusyMenuBarThatAnswersInTimeIsRead) {
  MockMenuBar app(sampleMenus());
  int reads = 0;
  app.failRead("app", "AXMenuBar", platform::ax::kAXErrorCannotComplete);
  // The hook runs before the answer is worked out, so the failure removed during the third read no
  // longer affects that same read. Two waits of 250 ms lie between three reads, hence the 500 ms
  // below.
  app.onRead("app", "AXMenuBar", [&] {
    if (++reads == 3) app.clearReadFailure("app", "AXMenuBar");
  });
  auto service = MenuBarService::make(app.client);
  auto clock = std::make_shared<platform::ImmediateClock>();
  const auto start = clock->now();
  EXPECT_EQ(fetch(service, request(), clock).size(), 3u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(clock->now() - start, 500ms);
}

TEST(MenuBarWalk, AFailedItemKeepsItsPlaceAndItsSiblingsTheirPaths) {
  MockMenuBar app(sampleMenus());
  app.failMultipleRead("0.0.1", platform::ax::kAXErrorFailure);
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request());

  // The failed record keeps its id and nothing else that was read. It has to stay in the list
  // because an id is a position: dropping it would move Save As from {0, 0, 3} to {0, 0, 2}.
  const MenuItem& failed = at(items, {0, 0, 1});
  EXPECT_EQ(failed.id, (IndexPath{0, 0, 1}));
  EXPECT_EQ(failed.title, std::nullopt);
  EXPECT_EQ(failed.role, std::nullopt);
  EXPECT_EQ(failed.parent, std::nullopt);
  EXPECT_EQ(failed.validity, MenuItem::Validity::invalid(Reason::nonCriticalError));
  EXPECT_TRUE(failed.children.empty());
  EXPECT_EQ(at(items, {0, 0, 3}).title, "Save As\u2026");
  EXPECT_EQ(at(items, {0, 0, 3}).id, (IndexPath{0, 0, 3}));
  const auto cache = cacheIds(*service, kPid);
  // A failed entry has no element in the cache, and its submenu was never opened, so Clear Menu is
  // absent too.
  EXPECT_FALSE(cache.contains({0, 0, 1}));
  EXPECT_FALSE(cache.contains({0, 0, 1, 0}));
  EXPECT_TRUE(cache.contains({0, 0, 3}));
}

// Answers that came but could not be used (of the wrong type, or more than a read takes) on
// every entry are a menu bar this engine cannot read: said so, not an empty list. One readable
// item is enough for a result.
TEST(MenuBarWalk, AMenuBarWhoseEntriesAreAllUnreadableIsInvalid) {
  MockMenuBar app(sampleMenus());
  for (const char* entry : {"0.0", "0.1", "0.2"})
    app.failMultipleRead(entry, platform::ax::kAXErrorFailure);
  EXPECT_EQ(fetchError(MenuBarService::make(app.client)), MenuBarError::invalidMenuBar);

  // Here the three bar entries are read with their titles, but every item below them fails. Clear
  // Menu needs no failure of its own, since its opener fails and it is never reached.
  MockMenuBar items(sampleMenus());
  for (const char* entry : {"0.0.0", "0.0.1", "0.0.2", "0.0.3", "0.1.0"})
    items.failMultipleRead(entry, platform::ax::kAXErrorFailure);
  EXPECT_EQ(fetchError(MenuBarService::make(items.client)), MenuBarError::invalidMenuBar)
      << "titled menu-bar entries alone are no menu";

  // The same failures without the one on Undo: a single readable item turns the error into a
  // result.
  MockMenuBar oneReadable(sampleMenus());
  for (const char* entry : {"0.0.0", "0.0.1", "0.0.2", "0.0.3"})
    oneReadable.failMultipleRead(entry, platform::ax::kAXErrorFailure);
  EXPECT_EQ(at(fetch(MenuBarService::make(oneReadable.client), request()), {0, 1, 0}).title,
            "Undo");
}

TEST(MenuBarWalk, AnUnreadableSubmenuTurnsItsOpenerIntoAFailedRecord) {
  MockMenuBar app(sampleMenus());
  // The opener itself answers; it is the list of children in its menu that fails. The application
  // still answers for its menu bar, so this counts against the one entry and not as an application
  // that quit.
  app.failRead("0.0.1/menu", "AXChildren", platform::ax::kAXErrorInvalidUIElement);
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request());
  EXPECT_EQ(at(items, {0, 0, 1}).validity, MenuItem::Validity::invalid(Reason::nonCriticalError));
  EXPECT_EQ(at(items, {0, 0, 2}).id, (IndexPath{0, 0, 2}));
}

// Not "busy" and not "no menu bar": the application is not on the bus, or it is gone.
TEST(MenuBarWalk, AnUnreachableApplicationIsReportedAsSuch) {
  using Reason = UnreachableAppError::Reason;
  // Gives the reason when the fetch reports an unreachable application and nullopt when it
  // succeeds. A MenuBarError is not caught, so being told "busy" or "no menu bar" instead fails
  // the test.
  auto unreachable = [](MockMenuBar& app) -> std::optional<Reason> {
    try {
      fetch(MenuBarService::make(app.client), request());
    } catch (const UnreachableAppError& error) {
      EXPECT_EQ(error.pid, kPid);
      return error.reason;
    }
    return std::nullopt;
  };
  MockMenuBar offTheBus(sampleMenus());
  offTheBus.failRead("app", "AXMenuBar", platform::ax::kAXErrorNotImplemented);
  EXPECT_EQ(unreachable(offTheBus), Reason::notOnAccessibilityBus);
  EXPECT_EQ(offTheBus.count({"app", "AXMenuBar"}), 1) << "not retried";

  MockMenuBar goneBefore(sampleMenus());
  goneBefore.failRead("app", "AXMenuBar", platform::ax::kAXErrorInvalidUIElement);
  EXPECT_EQ(unreachable(goneBefore), Reason::quit);

  // Quits after the first entry: every later read finds its element gone.
  MockMenuBar goneDuring(sampleMenus());
  // The hook makes the later reads fail while File is being read, but File itself still answers.
  // The application's own AXMenuBar read fails too, and that is what sets this case apart from the
  // rebuilt one below, where only one entry is gone.
  goneDuring.onMultipleRead("0.0", [&] {
    goneDuring.failRead("app", "AXMenuBar", platform::ax::kAXErrorInvalidUIElement);
    for (const char* entry : {"0.0.0", "0.0.1", "0.0.2", "0.0.3", "0.1", "0.2"})
      goneDuring.failMultipleRead(entry, platform::ax::kAXErrorInvalidUIElement);
    goneDuring.failRead("0.0/menu", "AXChildren", platform::ax::kAXErrorInvalidUIElement);
  });
  EXPECT_EQ(unreachable(goneDuring), Reason::quit);

  // A vanished element in a live application is that entry's own failure.
  MockMenuBar rebuilt(sampleMenus());
  rebuilt.failMultipleRead("0.1", platform::ax::kAXErrorInvalidUIElement);
  EXPECT_EQ(unreachable(rebuilt), std::nullopt);
}

TEST(MenuBarWalk, AMenuBarWithoutEntriesIsInvalid) {
  MockMenuBar app({});
  auto service = MenuBarService::make(app.client);
  EXPECT_EQ(fetchError(service), MenuBarError::invalidMenuBar);
  // The walk ran to its end over a bar with no children, so a cache was stored even though the
  // fetch threw: the bar under [] and under [0].
  EXPECT_EQ(cacheIds(*service, kPid).size(), 2u);
}

TEST(MenuBarWalk, TitlesAreCleanedAndEmptyOnesNeitherTestedNorInPaths) {
  // The four titles cover a line break, which becomes a spaced bullet; object replacement
  // characters, which vanish together with the doubled spaces around them; a title of blanks only,
  // which counts as none; and tabs and a no-break space at the ends, which are trimmed.
  MockMenuBar app(
      {menu("File", {item("Open\nRecent"), item("\xEF\xBF\xBC Insert \xEF\xBF\xBC Object"),
                     menu("   ", {item("Child")}), item(" \t Padded \u00A0")})});
  auto service = MenuBarService::make(app.client);
  // A rule that would exclude anything it is asked about: untitled entries are never asked.
  const auto items = fetch(service, request({R"(title == "Child" OR title == "")"}));
  EXPECT_EQ(at(items, {0, 0, 0}).title, "Open \u2022 Recent");
  EXPECT_EQ(at(items, {0, 0, 1}).title, "Insert Object");
  const MenuItem& untitled = at(items, {0, 0, 2});
  EXPECT_EQ(untitled.title, std::nullopt);
  // The reason is noTitle and not userExcluded, which shows that the rules were not applied to
  // this entry. Its submenu is walked all the same, and the child's path goes straight from File
  // to Child.
  EXPECT_EQ(untitled.validity, MenuItem::Validity::invalid(Reason::noTitle));
  EXPECT_EQ(untitled.role, Role::subMenu);
  ASSERT_EQ(untitled.children.size(), 1u);
  EXPECT_EQ(untitled.children[0].path, (std::vector<std::string>{"File", "Child"}));
  // An excluded entry keeps its title, path and address; only its validity changes.
  EXPECT_EQ(untitled.children[0].validity, MenuItem::Validity::invalid(Reason::userExcluded));
  EXPECT_EQ(untitled.children[0].url, "menubar://org.example.app/File/Child");
  EXPECT_EQ(at(items, {0, 0, 3}).title, "Padded");
}

// ---- rules ----

TEST(MenuBarWalkRules, WithoutRulesEveryTitledEntryIsValid) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request());
  for (const auto& top : items)
    for (const auto* node : Branchwise::flattenedPointers(top))
      if (node->title) {
        EXPECT_TRUE(node->validity.isValid()) << *node->title;
      }
}

TEST(MenuBarWalkRules, AnExcludedMenuIsNeitherReadNorCached) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request({R"(title == "Open Recent")"}));
  // The entry's own fields are read before the rules are applied, which is why its role is known
  // and its element is cached. What the exclusion saves is everything below it, so the menu and
  // Clear Menu show no reads.
  const MenuItem& recent = at(items, {0, 0, 1});
  EXPECT_EQ(recent.role, Role::subMenu);
  EXPECT_EQ(recent.validity, MenuItem::Validity::invalid(Reason::userExcluded));
  EXPECT_TRUE(recent.children.empty());
  EXPECT_EQ(app.readsOf("0.0.1/menu"), 0);
  EXPECT_EQ(app.readsOf("0.0.1.0"), 0);
  const auto cache = cacheIds(*service, kPid);
  EXPECT_TRUE(cache.contains({0, 0, 1}));
  EXPECT_FALSE(cache.contains({0, 0, 1, 0}));
}

// Rules count differently from records. Depth starts at 0 on the bar, two less than the record's
// depth: Clear Menu has depth 4 and matches depth == 2. Index starts at 1, so Save As, at position
// 3, matches index == 4. The path joins the titles with a backslash, written twice in the rule
// text.
TEST(MenuBarWalkRules, RulesSeeTitlePathIndexDepthAndTheApplication) {
  // clang-format off
  const std::vector<std::pair<std::string, IndexPath>> excludes = {
    {R"(title == "Clear Menu" AND path == "File\\Open Recent\\Clear Menu" AND depth == 2 AND index == 1)", {0, 0, 1, 0}},
    {R"(index == 4 AND depth == 1)",                                     {0, 0, 3}},
    {R"(depth == 0 AND index == 2)",                                     {0, 1}},
    {R"(appName == "Example" AND bundleIdentifier == "org.example.app" AND title == "Undo")", {0, 1, 0}},
  };
  // clang-format on
  for (const auto& [rule, excluded] : excludes) {
    MockMenuBar app(sampleMenus());
    auto service = MenuBarService::make(app.client);
    const auto items = fetch(service, request({rule}));
    for (const auto& top : items) {
      // The top-level entry goes in first, so that a rule on depth 0 is checked against it too.
      std::vector<const MenuItem*> all{&top};
      for (const auto* node : Branchwise::flattenedPointers(top)) all.push_back(node);
      for (const auto* node : all) {
        const bool isExcluded = node->validity.isInvalid(Reason::userExcluded);
        // Compared both ways: the entry named in the table must be excluded and no other entry may
        // be.
        EXPECT_EQ(isExcluded, node->id == excluded) << rule << " at " << node->title.value_or("-");
      }
    }
  }
}

TEST(MenuBarWalkRules, AllTopLevelEntriesExcludedIsTooStrictButStillCached) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  // All three bar entries have titles and match, so none is left. The cache is stored before the
  // result is judged, with the bar entries in it but no items, as excluded menus are not opened.
  EXPECT_EQ(fetchError(service, request({"depth == 0"})), MenuBarError::rulesTooStrict);
  const auto cache = cacheIds(*service, kPid);
  EXPECT_TRUE(cache.contains({0, 0}));
  EXPECT_TRUE(cache.contains({0, 2}));
  EXPECT_FALSE(cache.contains({0, 0, 0}));
}

TEST(MenuBarWalkRules, OneUntitledTopLevelEntryIsEnoughToSucceed) {
  // Rules are not put to an untitled entry, so the second one is invalid for lack of a title and
  // not by exclusion. That is enough for the result to pass, although File is excluded.
  MockMenuBar app({menu("File", {item("New")}), item("")});
  auto service = MenuBarService::make(app.client);
  EXPECT_EQ(fetch(service, request({"depth == 0"})).size(), 2u);
}

TEST(MenuBarWalkRules, RulesAreJoinedWithOr) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  const auto items = fetch(service, request({R"(title == "New")", R"(title == "Undo")"}));
  EXPECT_TRUE(at(items, {0, 0, 0}).validity.isInvalid(Reason::userExcluded));
  EXPECT_TRUE(at(items, {0, 1, 0}).validity.isInvalid(Reason::userExcluded));
  EXPECT_TRUE(at(items, {0, 0, 3}).validity.isValid());
}

TEST(MenuBarWalkRules, AMalformedRuleIsRefusedBeforeAnythingIsRead) {
  MockMenuBar app(sampleMenus());
  auto service = MenuBarService::make(app.client);
  // Each malformed rule is sent second, after a good one, so the index of 1 in the error shows
  // that it counts from zero and names the rule at fault rather than the first in the list.
  for (const std::string bad : {"title CONTAINS", "title == \"x\" OR", "FUNCTION(title)", ""}) {
    try {
      fetch(service, request({R"(title == "New")", bad}));
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const InvalidRuleError& error) {
      EXPECT_EQ(error.index, 1u);
      EXPECT_EQ(error.rule, bad);
      EXPECT_TRUE(std::string(error.what()).starts_with("Invalid rule \"")) << error.what();
      EXPECT_FALSE(error.error.message.empty());
    }
  }
  // Not even the request for the application element was made, so the rules are parsed before the
  // walk starts, and no cache is stored.
  EXPECT_TRUE(app.calls().empty());
  EXPECT_FALSE(service->cachedElements(kPid).has_value());
}

// ---- caps on hostile trees ----

TEST(MenuBarWalkCaps, ACyclicMenuStopsAtTheDepthCapAsAFailedRead) {
  MockMenuBar app({menu("File", {menu("Loop", {item("Inner")}), item("Close")})});
  app.linkMenu("0.0.0", "0.0.0");  // Loop's submenu holds Loop itself
  MenuBarServiceParameters parameters;
  // File is at depth 2 and Loop is read at depths 3 to 12, ten times. The record at depth 13 is
  // the failed one that ends the chain.
  parameters.maxDepth = 12;
  auto service = MenuBarService::make(app.client, parameters);
  const auto menuBar = fetchMenuBar(service, request());

  const MenuItem* node = &menuBar.items.at(0);
  int levels = 0;
  // Follows the first child each time, which is Loop again, until it meets a record without
  // children. From File at depth 2 to depth 13 makes 11 steps.
  while (!node->children.empty()) {
    node = &node->children.front();
    ++levels;
  }
  EXPECT_EQ(node->depth, 13);
  EXPECT_EQ(node->validity, MenuItem::Validity::invalid(Reason::nonCriticalError));
  EXPECT_EQ(levels, 11);
  // File and ten levels of Loop were read, all menus: the notice counts what `list` prints,
  // Close alone.
  ASSERT_TRUE(menuBar.cut.has_value());
  // The cap is kept as a record depth, while the message counts submenu levels: 12 less the bar
  // and the top-level entry gives 10.
  EXPECT_EQ(*menuBar.cut, (MenuBarCut{MenuBarCut::Cap::depth, 12, 1}));
  EXPECT_EQ(menuBar.cut->message(),
            "Showing 1 menu item: this menu has more in submenus over 10 levels deep.");
}

TEST(MenuBarWalkCaps, AnEndlessMenuStopsAtTheEntryCap) {
  std::vector<Item> many;
  for (int i = 0; i < 30; ++i) many.push_back(item("Item " + std::to_string(i)));
  MockMenuBar app({menu("File", many), menu("Edit", {item("Undo")})});
  MenuBarServiceParameters parameters;
  // File uses up one of the ten entries and Item 0 to Item 8 the other nine. The next one gets a
  // failed record in its place, and the whole walk ends there, not just this menu.
  parameters.maxEntries = 10;
  auto service = MenuBarService::make(app.client, parameters);
  const auto menuBar = fetchMenuBar(service, request());
  const auto& items = menuBar.items;

  ASSERT_EQ(items.size(), 1u);  // Edit was never reached
  const auto& file = items[0].children;
  ASSERT_EQ(file.size(), 10u);  // File + 9 read items, then the capped one
  EXPECT_EQ(file[8].title, "Item 8");
  EXPECT_EQ(file[9].validity, MenuItem::Validity::invalid(Reason::nonCriticalError));
  EXPECT_EQ(app.readsOf("0.0.10"), 0);
  // Ten entries read, of which the menu File is no item that `list` prints.
  EXPECT_EQ(menuBar.cut, (MenuBarCut{MenuBarCut::Cap::entries, 10, 9}));
  EXPECT_EQ(menuBar.cut->message(), "Showing the first 9 menu items: this menu has more.");
}

// Exactly as many entries as the cap allows, and as many levels: nothing was left out.
TEST(MenuBarWalkCaps, AMenuThatFitsTheCapsIsNotCut) {
  // The deepest entry, a.txt, is {0, 0, 1, 0}, so both caps are met exactly. A cap counts as
  // exceeded only when there is an entry beyond it.
  MockMenuBar app({menu("File", {item("New"), menu("Recent", {item("a.txt")})})});
  MenuBarServiceParameters parameters;
  parameters.maxEntries = 4;  // File, New, Recent, a.txt
  parameters.maxDepth = 4;    // a.txt
  auto service = MenuBarService::make(app.client, parameters);
  const auto menuBar = fetchMenuBar(service, request());
  EXPECT_EQ(at(menuBar.items, {0, 0, 1, 0}).title, "a.txt");
  EXPECT_EQ(menuBar.cut, std::nullopt);
}

TEST(MenuBarWalkCaps, TheCutSaysHowManyItemsAreShownInThousands) {
  struct Case {
    MenuBarCut cut;
    const char* message;
  };
  // The number shown is the third value, the count of items, not the cap. The depth cap appears
  // less two, so 64 reads as 62 levels, and for a changing menu without a path the menu bar itself
  // is named.
  for (const auto& [cut, message] : std::initializer_list<Case>{
           {{MenuBarCut::Cap::entries, 50000, 50000},
            "Showing the first 50,000 menu items: this menu has more."},
           {{MenuBarCut::Cap::entries, 1234567, 1234567},
            "Showing the first 1,234,567 menu items: this menu has more."},
           {{MenuBarCut::Cap::entries, 999, 999},
            "Showing the first 999 menu items: this menu has more."},
           {{MenuBarCut::Cap::depth, 64, 2500},
            "Showing 2,500 menu items: this menu has more in submenus over 62 levels deep."},
           {{MenuBarCut::Cap::changing, 0, 1200, {"Window", "Open\u2022Documents"}},
            "Showing 1,200 menu items: Window \u203A Open\u2022Documents kept changing while it "
            "was read, so its items that were gone before they could be read are left out."},
           {{MenuBarCut::Cap::changing, 0, 3, {}},
            "Showing 3 menu items: The menu bar kept changing while it was read, so its items that "
            "were gone before they could be read are left out."},
           {{MenuBarCut::Cap::answers, 0, 20586},
            "Showing the first 20,586 menu items: this menu has more, but its items hold more "
            "text than one read takes."},
       }) {
    EXPECT_EQ(cut.message(), message);
  }
}

// A menu made anew under the read: read again once, and when its entries are gone again before
// they are read (it changes faster than it can be read), those are left out with a notice that
// counts only what was read: the rest of the menu stays.
TEST(MenuBarWalkCaps, AMenuThatKeepsChangingLosesTheEntriesGoneWithANotice) {
  MockMenuBar changing(sampleMenus());
  // The failure stays in place, so the second walk meets it as well. With invalidUIElement the
  // entry counts as gone, which is what leads to another read; the application still answers, so
  // it has not quit.
  changing.failMultipleRead("0.0.1", platform::ax::kAXErrorInvalidUIElement);
  const auto menuBar = fetchMenuBar(MenuBarService::make(changing.client), request());
  ASSERT_TRUE(menuBar.cut.has_value());
  EXPECT_EQ(menuBar.cut->cap, MenuBarCut::Cap::changing);
  EXPECT_EQ(menuBar.cut->menu, std::vector<std::string>{"File"});
  // New and Undo: not the menus File, Edit and Empty, nor the separator, nor Save As (disabled),
  // nor Open Recent (gone).
  EXPECT_EQ(menuBar.cut->message(),
            "Showing 2 menu items: File kept changing while it was read, so its items that were "
            "gone before they could be read are left out.");
  EXPECT_EQ(at(menuBar.items, {0, 0, 0}).title, "New");
  EXPECT_EQ(at(menuBar.items, {0, 0, 1}).validity,
            MenuItem::Validity::invalid(Reason::nonCriticalError));
  EXPECT_EQ(at(menuBar.items, {0, 0, 3}).title, "Save As\u2026");
  EXPECT_EQ(changing.count({"app", "invalidate caches"}), 1) << "read once more, afresh";

  // Rebuilt once, under the first read: the second reads it whole, and nothing is left out.
  MockMenuBar rebuiltOnce(sampleMenus());
  bool rebuilt = false;
  // Fires while New is being read, before its answer. All elements but the application vanish, New
  // included, and the second walk gets the new tree because AXMenuBar now returns the new bar. The
  // flag keeps the rebuild to a single time.
  rebuiltOnce.onMultipleRead("0.0.0", [&] {
    if (std::exchange(rebuilt, true)) return;
    rebuiltOnce.recreate(sampleMenus(), "'");
  });
  const auto whole = fetchMenuBar(MenuBarService::make(rebuiltOnce.client), request());
  EXPECT_EQ(whole.cut, std::nullopt);
  EXPECT_EQ(at(whole.items, {0, 0, 1}).title, "Open Recent");
}

// A menu that keeps changing costs a bounded time: past the limit, counted from the read's start,
// the rest of that menu is not read and the menu bar is not read again, and a second walk that
// runs past it is dropped for the first one's result. The other menus are read whole.
TEST(MenuBarWalkCaps, AMenuThatKeepsChangingIsTriedUntilTheLimitOnly) {
  struct Case {
    const char* name;
    // The time that passes as the first walk meets Open Recent gone, and as the second reads New.
    std::chrono::milliseconds atGone;
    // Added to atGone, as the clock keeps running across both walks. In the last case 100 ms and
    // 2000 ms make 2100 ms, past the limit of 2 s, so the second walk stops before Save As and
    // Edit and each keeps its one read. In the third, 1100 ms is within the limit, but twice that
    // is 2200 ms, so no second walk starts.
    std::chrono::milliseconds atSecondNew;
    int saveAsReads;  // the rest of File, after the entry that was gone
    int undoReads;    // Edit, read by each whole walk
  };
  // clang-format off
  const Case cases[] = {
    {"within the limit: read again",                  100ms,  100ms,  2, 2},
    {"past the limit when the first walk meets it",   2100ms, 0ms,    0, 1},
    {"a second walk as long would end past it",       1100ms, 0ms,    1, 1},
    {"the second walk runs past it",                  100ms,  2000ms, 1, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockMenuBar changing(sampleMenus());
    changing.failMultipleRead("0.0.1", platform::ax::kAXErrorInvalidUIElement);
    // Time is moved by hand in the two hooks, which makes the walks last exactly as long as the
    // case says.
    auto clock = std::make_shared<platform::TestClock>();
    int goneReads = 0;
    // Only the first meeting with Open Recent moves the clock; the second walk comes by here again
    // and must not add to it.
    changing.onMultipleRead("0.0.1", [&] {
      if (goneReads++ == 0) clock->advance(c.atGone);
    });
    int newReads = 0;
    changing.onMultipleRead("0.0.0", [&] {
      // The count is 1 at the second read of New, which belongs to the second walk.
      if (newReads++ == 1) clock->advance(c.atSecondNew);
    });
    MenuBarServiceParameters parameters;
    parameters.changingMenuReadLimit = 2s;
    const auto menuBar =
        fetchMenuBar(MenuBarService::make(changing.client, parameters), request(), clock);
    ASSERT_TRUE(menuBar.cut.has_value());
    EXPECT_EQ(menuBar.cut->cap, MenuBarCut::Cap::changing);
    EXPECT_EQ(menuBar.cut->menu, std::vector<std::string>{"File"});
    EXPECT_EQ(changing.count({"0.0.3", "multiple"}), c.saveAsReads);
    EXPECT_EQ(changing.count({"0.1.0", "multiple"}), c.undoReads);
    // Holds in all four cases: giving up on File costs the other menus nothing, whichever walk's
    // result is returned.
    EXPECT_EQ(at(menuBar.items, {0, 1, 0}).title, "Undo");
    EXPECT_EQ(at(menuBar.items, {0, 2}).title, "Empty");
  }
}

// ---- results ----

TEST(MenuBarWalk, CheckResultLooksAtTopLevelEntriesOnly) {
  // The records are built by hand, with no application behind them. An empty list throws, and so
  // does one in which all entries are excluded; a single entry invalid for another reason is
  // enough to pass. The parent with an excluded child passes because its own validity is the
  // default one and its children are not looked at.
  MenuItem excluded;
  excluded.validity = MenuItem::Validity::invalid(Reason::userExcluded);
  MenuItem untitled;
  untitled.validity = MenuItem::Validity::invalid(Reason::noTitle);
  MenuItem parentOfExcluded;
  parentOfExcluded.children = {excluded};
  EXPECT_THROW(MenuBarService::checkResult({}), MenuBarError);
  EXPECT_THROW(MenuBarService::checkResult({excluded, excluded}), MenuBarError);
  EXPECT_EQ(MenuBarService::checkResult({excluded, untitled}).size(), 2u);
  EXPECT_EQ(MenuBarService::checkResult({parentOfExcluded}).size(), 1u);
}

}  // namespace
}  // namespace MenuBarService
