// Press, reveal, Help-menu search, the cache they read, and the client around the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Public/PressGuards.h"
#include "Packages/MenuBarService/Tests/MockMenuBar.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"

namespace MenuBarService {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// These tests drive the engine through a mocked application and compare the exact accessibility
// calls and posted keys that each operation leaves behind. A test builds a Harness over a small
// menu tree, usually calls fetch() so that the engine stores its elements, then runs a press, a
// reveal or a Help search under a test clock and a recording key poster. The fetch has to come
// first: the operations find their elements in the cache it fills, and several cases leave it out
// to pin the resulting error. The last group checks the client, whose copies share one engine, and
// its reporting test value.
constexpr pid_t kActionPid = 77;

// Index paths in the tests count into this tree: File is {0, 0} and Help {0, 1}, so New is {0, 0,
// 0}, Print {0, 0, 1} and Scope {0, 0, 2, 1, 1}. The mock names its elements by the same numbers
// joined with dots, as in "0.0.2.1.1". Moving an entry here shifts the paths and ids the tests
// spell out. Quit carries no AXEnabled on purpose, because one test presses an item without that
// state.
std::vector<Item> menus(bool printEnabled = false) {
  return {
      menu("File",
           {item("New", {{"AXEnabled", boolean(true)}}),
            item("Print", {{"AXEnabled", boolean(printEnabled)}}),
            menu("Find", {item("Find\u2026"),
                          menu("Options", {item("Match Case"), menu("Scope", {item("All")})})}),
            item("Quit")}),
      menu("Help", {withFields(item("Search"), {item("field", {{"AXRole", str("AXTextField")}})}),
                    item("About")}),
  };
}

// Runs an engine operation with a clock and a key poster that notes its keys in the mock.
struct Harness {
  // The service is built from app.client, so app must stay declared before service: members are
  // initialised in declaration order, whatever this list says.
  explicit Harness(std::vector<Item> tree = menus())
      : app(std::move(tree)), service(MenuBarService::make(app.client)) {}

  template <class F>
  auto run(F operation) {
    // blockingWait serves as the main executor while it waits, so the cache is read and written on
    // this thread. The overrides are set anew for each run, but the clock is a member and keeps
    // its time, which lets a test measure an operation by reading now() before and after it.
    return platform::blockingWait(platform::withDependencies(
        [this](platform::DependencyValues& v) {
          v.set<platform::ContinuousClockKey>(clock);
          auto events = std::make_shared<QuorKit::CGEventClientMock>();
          events->postToPid_ = [this](const QuorKit::CGEventRef& event, pid_t pid) {
            EXPECT_EQ(pid, kActionPid);
            const auto code = event->fields.at(QuorKit::kCGKeyboardEventKeycode);
            // Any code but 49 is noted as "escape" below, so this check is what reports a third
            // key.
            EXPECT_TRUE(code == 49 || code == 53) << "only Space and Escape are posted";
            const std::string key = code == 49 ? "space" : "escape";
            // Keys go into the same record as the accessibility actions, so one comparison of
            // actions() also proves the order between a selection and the Space that follows it.
            app.note({"key", key + (event->type == QuorKit::kCGEventKeyDown ? " down" : " up")});
          };
          v.set<QuorKit::CGEventClientKey>(events);
        },
        std::move(operation)));
  }
  void fetch() {
    // The empty list means no rules, so no entry is excluded. The menu bar itself is dropped; what
    // counts here is the cache the read leaves in the service. A failing read throws out of here
    // and fails the test.
    run([this] { return service->getMenuBar({kActionPid, "org.example", "Example", {}}); });
  }
  // Only a MenuBarError is turned into a value; any other exception leaves this method and fails
  // the test.
  MenuBarError::Case error(std::function<platform::Task<void>()> operation) {
    try {
      run(std::move(operation));
    } catch (const MenuBarError& e) {
      return e.value;
    }
    // The value returned after this is a real case, so a test that expects unknown would pass on
    // an operation that did not fail, were it not for this recorded failure.
    ADD_FAILURE() << "no MenuBarError";
    return MenuBarError::unknown;
  }

  MockMenuBar app;
  std::shared_ptr<MenuBarService> service;
  std::shared_ptr<platform::ImmediateClock> clock = std::make_shared<platform::ImmediateClock>();
};

TEST(Click, PressesTheCachedElementOnceWhenEnabled) {
  Harness h;
  // Nothing was fetched for this process yet, so the path has no element to lead to. The exact
  // list compared at the end shows that this refused click pressed nothing either.
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  h.fetch();
  h.run([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  });
  EXPECT_EQ(h.app.actions(), (std::vector<Call>{{"0.0.0", "AXPress"}}));
}

// The panel's press: the person's keys are held for it.
class PanelPressSession final : public platform::PressSession {
 public:
  // This answer sets the session apart from SharedPressSession::none(), and the test below expects
  // it to arrive in the press check as disabledMayCatchUp.
  bool holdsKeys() const override { return true; }
  bool type(const std::vector<platform::Keystroke>&) override { return false; }
  // Answering at once, here and for the released keys, keeps a press from waiting on a real
  // keyboard.
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
  std::size_t end(platform::PressOutcome) override { return 0; }
};

// Print reads disabled. Just after the panel, whose press holds the person's keys, the press
// reads it again while the application takes the keyboard back (the press lane's check); a press
// that handed no keyboard back judges it at once. Either way a disabled item is refused as
// such, and nothing is pressed.
TEST(Click, ADisabledItemIsRefusedAndOnlyThePanelsPressWaitsForItToCatchUp) {
  for (const bool fromPanel : {true, false}) {
    SCOPED_TRACE(fromPanel ? "from the panel" : "no keyboard handed back");
    Harness h;
    h.fetch();
    // A list rather than a flag, so that the comparison at the end also fixes how often the check
    // runs: once for each press.
    std::vector<bool> mayCatchUp;
    h.app.client->_pressChecked = [&](const Ulmora::UIElementMockRef&,
                                      const Ulmora::PressCheck& check) {
      mayCatchUp.push_back(check.disabledMayCatchUp);
    };
    const auto session = fromPanel ? platform::SharedPressSession::make<PanelPressSession>()
                                   : platform::SharedPressSession::none();
    EXPECT_EQ(h.error([&] {
      return h.service->click(kActionPid, {0, 0, 1}, session);
    }),
              MenuBarError::elementDisabled);
    EXPECT_TRUE(h.app.actions().empty());
    // The braces make a list of one element holding fromPanel: {true} for the panel's press and
    // {false} for the other.
    EXPECT_EQ(mayCatchUp, std::vector<bool>{fromPanel});
  }
}

TEST(Click, FailureTable) {
  LogCapture logs;
  Harness h;
  h.fetch();
  // The first three failures are refusals: a disabled item, an index past File's four entries, and
  // a process that was never fetched. They must leave neither an action nor a log line, unlike the
  // failures of the press itself further down.
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 1}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementDisabled);
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 9}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid + 1, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  EXPECT_TRUE(h.app.actions().empty());
  EXPECT_TRUE(logs.messages().empty());

  // An application that does not answer the press is busy, as it is when it does not answer a read.
  h.app.failAction("0.0.0", platform::ax::kAXErrorCannotComplete);
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::timedOut);
  // This replaces the failure set for the same element above, so the same press now ends as
  // unknown instead of timedOut.
  h.app.failAction("0.0.0", platform::ax::kAXErrorFailure);
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::unknown);
  // Quit reports no enabled state at all: pressed, as the walk lists it enabled.
  h.run([&] {
    return h.service->click(kActionPid, {0, 0, 3}, platform::SharedPressSession::none());
  });
  // The count is taken for this element alone, because actions() also holds presses that the
  // application answered with an error.
  EXPECT_EQ(h.app.count({"0.0.3", "AXPress"}), 1);
  const std::string prefix =
      "com.quenmoss.tavrel.menuBarService/menuBar: error selecting menu item: ";
  // The whole log is compared: one line for each of the two failed presses, in order, and none for
  // the refusals before them or the successful press after them.
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{prefix + "AXClientError.cannotComplete",
                                                       prefix + "AXClientError.failure"}));
}

TEST(Click, WorksOnlyWhileTheProcessIsCached) {
  Harness h;
  h.fetch();
  // Dropping the cache makes the same path unknown again although the application has not changed;
  // only the next fetch makes it pressable.
  h.service->invalidateCache(kActionPid);
  h.service->invalidateCache(kActionPid + 5);  // never fetched: nothing happens
  EXPECT_EQ(h.error([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  h.fetch();
  h.run([&] {
    return h.service->click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  });
  EXPECT_EQ(h.app.count({"0.0.0", "AXPress"}), 1);
}

// A menu the application rebuilds between the read and the press (a recent-file list, a window
// list): the press goes to the item the row showed, where it now is, or to nothing; never to the
// item that took its place.
TEST(Click, AnItemWhoseMenuChangedIsPressedWhereItNowIsOrNotAtAll) {
  auto recent = [](std::vector<std::string> files) {
    std::vector<Item> items;
    for (auto& f : files) items.push_back(item(f, {{"AXEnabled", boolean(true)}}));
    return items;
  };
  // Each window gets a Close of its own, so the item's title alone cannot tell the two apart. The
  // cases on the Window menu therefore depend on the titles of the levels above it.
  auto close = [] { return std::vector<Item>{item("Close", {{"AXEnabled", boolean(true)}})}; };
  auto file = [&](std::vector<std::string> files) {
    return menu("File", {item("New"), menu("Open Recent", recent(std::move(files)))});
  };
  auto window = [&](std::string first, std::string second) {
    return menu("Window", {menu(first, close()), menu(second, close())});
  };
  auto tools = [&](std::vector<Item> items) { return menu("Tools", std::move(items)); };
  // A title of blanks counts as untitled, yet the entry keeps its place in the index path: Child
  // is read at {0, 2, 0, 0}. When Terminal comes in above, it has to be found at 0.2.1.0.
  const auto untitled = menu("   ", {item("Child", {{"AXEnabled", boolean(true)}})});
  const std::vector<Item> before = {file({"notes.txt", "todo.md"}), window("Doc A", "Doc B"),
                                    tools({untitled})};

  enum class How { inPlace, recreated };
  // When the change comes: before the press starts, or under it (the item's element vanishes
  // after its titles were checked, before the enabled read, or at the press itself).
  enum class When { before, atTheEnabledRead, atThePress };
  struct Case {
    std::string name;
    std::vector<Item> after;
    How how;
    // The path as it was in the menus that were read, not after the change. It has four indices in
    // each row, which the building of pressedId below relies on.
    IndexPath pressed;
    std::vector<std::string> expectPressed;  // the element ids pressed, in order
    std::optional<MenuItemGoneError::Reason> gone = std::nullopt;
    When when = When::before;
    std::optional<std::vector<Item>> from = std::nullopt;  // the menus read, when not `before`
  };
  using R = MenuItemGoneError::Reason;
  // A recent-file list that numbers its entries: the numbers move when a file comes in above.
  const std::vector<Item> numbered = {file({"1.  notes.txt", "2.  todo.md"}),
                                      window("Doc A", "Doc B")};
  // Without a space after the dot the number is part of the title. "1.notes.txt" and "2.notes.txt"
  // are then two different items, and the row that uses this list expects gone, where "1.
  // notes.txt" is found again as "2.  notes.txt".
  const std::vector<Item> unspaced = {file({"1.notes.txt", "2.todo.md"}), window("Doc A", "Doc B")};
  // notes.txt moves from index 0 to 1 and changes.txt takes its old place, so a press by position
  // alone would hit the wrong file.
  const std::vector<Item> fileFirst = {file({"changes.txt", "notes.txt", "todo.md"}),
                                       window("Doc A", "Doc B")};
  const std::vector<Item> fileRemoved = {file({"todo.md"}), window("Doc A", "Doc B")};
  // clang-format off
  const Case cases[] = {
    {"unchanged",                before,                                                        How::inPlace,   {0, 0, 1, 0}, {"0.0.1.0"}},
    {"a file put first",         fileFirst,                                                     How::inPlace,   {0, 0, 1, 0}, {"0.0.1.1"}},
    {"a file put first, anew",   fileFirst,                                                     How::recreated, {0, 0, 1, 0}, {"0.0.1.1'"}},
    {"the chosen file removed",  fileRemoved,                                                   How::inPlace,   {0, 0, 1, 0}, {}, R::gone},
    {"the slot of it removed",   fileRemoved,                                                   How::inPlace,   {0, 0, 1, 1}, {"0.0.1.0"}},
    {"its parent relabelled",    {file({"notes.txt", "todo.md"}), window("Doc B", "Doc A")},    How::inPlace,   {0, 1, 0, 0}, {"0.1.1.0"}},
    {"its parent removed",       {file({"notes.txt", "todo.md"}), menu("Window", {menu("Doc B", close())})}, How::inPlace, {0, 1, 0, 0}, {}, R::gone},
    {"the menus reordered",      {window("Doc A", "Doc B"), file({"notes.txt", "todo.md"})},    How::inPlace,   {0, 0, 1, 0}, {"0.1.1.0"}},
    {"an untitled level moved",  {file({"notes.txt", "todo.md"}), window("Doc A", "Doc B"), tools({item("Terminal"), untitled})}, How::inPlace, {0, 2, 0, 0}, {"0.2.1.0"}},
    {"two of it now",            {file({"todo.md", "notes.txt", "todo.md"}), window("Doc A", "Doc B")}, How::recreated, {0, 0, 1, 1}, {}, R::ambiguous},
    {"moved under the check",    fileFirst,                                                     How::recreated, {0, 0, 1, 0}, {"0.0.1.1'"}, std::nullopt, When::atTheEnabledRead},
    {"removed under the check",  fileRemoved,                                                   How::recreated, {0, 0, 1, 0}, {}, R::gone, When::atTheEnabledRead},
    {"moved under the press",    fileFirst,                                                     How::recreated, {0, 0, 1, 0}, {"0.0.1.0", "0.0.1.1'"}, std::nullopt, When::atThePress},
    {"removed under the press",  fileRemoved,                                                   How::recreated, {0, 0, 1, 0}, {"0.0.1.0"}, R::gone, When::atThePress},
    {"renumbered",               {file({"1.  changes.txt", "2.  notes.txt", "3.  todo.md"})},   How::recreated, {0, 0, 1, 0}, {"0.0.1.1'"}, std::nullopt, When::before, numbered},
    {"renumbered, two of it",    {file({"1.  changes.txt", "2.  notes.txt", "3.  notes.txt"})}, How::recreated, {0, 0, 1, 0}, {}, R::ambiguous, When::before, numbered},
    {"renumbered, renamed",      {file({"1.  changes.txt", "2.  notes.txt.bak"})},             How::recreated, {0, 0, 1, 0}, {}, R::gone, When::before, numbered},
    {"renamed, number kept",     {file({"1.  changes.txt", "2.  todo.md"})},                   How::recreated, {0, 0, 1, 0}, {}, R::gone, When::before, numbered},
    {"no space after the number", {file({"1.changes.txt", "2.notes.txt"})},                     How::recreated, {0, 0, 1, 0}, {}, R::gone, When::before, unspaced},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each row, so that neither the cache nor a failure set in the mock carries
    // over to the next one.
    Harness h(c.from.value_or(before));
    h.fetch();
    // Marks where the calls of the fetch end, so that the "unchanged" row can compare just those
    // of the press.
    const std::size_t callsBefore = h.app.calls().size();
    auto changeMenus = [&] {
      if (c.how == How::inPlace) {
        h.app.change(c.after);
      } else {
        h.app.recreate(c.after, "'");
      }
    };
    // The id has no apostrophe, since the hooks below must meet the element that was read. The
    // first index is the menu bar, 0 in each row, so it is written out.
    const std::string pressedId = "0." + std::to_string(c.pressed[1]) + "." +
                                  std::to_string(c.pressed[2]) + "." + std::to_string(c.pressed[3]);
    switch (c.when) {
      case When::before:
        changeMenus();
        break;
      case When::atTheEnabledRead:
        // The enabled state is read after the titles, so the change comes when the title check has
        // already passed on the old menus.
        h.app.onRead(pressedId, "AXEnabled", changeMenus);
        break;
      case When::atThePress:
        // The press finds the element gone; the menus have changed by the time it is looked up.
        h.app.failAction(pressedId, platform::ax::kAXErrorInvalidUIElement);
        // A warm press does not read the menu bar, as the "unchanged" row shows. This read
        // therefore comes only when the vanished item is looked up again, and the change is in
        // place just in time for it.
        h.app.onRead("app", "AXMenuBar", changeMenus);
        break;
    }
    // Only the "gone" error is kept for comparison. A press that ends with any other error leaves
    // the loop and fails the test.
    std::optional<MenuItemGoneError> gone;
    try {
      h.run([&] {
        return h.service->click(kActionPid, c.pressed, platform::SharedPressSession::none());
      });
    } catch (const MenuItemGoneError& e) {
      gone = e;
    }
    std::vector<Call> expected;
    for (const auto& id : c.expectPressed) expected.push_back({id, "AXPress"});
    EXPECT_EQ(h.app.actions(), expected);
    // This has to stop the test on a mismatch: the lines below read both the caught error and the
    // expected reason, and one of them would be empty.
    ASSERT_EQ(gone.has_value(), c.gone.has_value());
    if (gone) {
      EXPECT_EQ(gone->reason, *c.gone);
    }
    if (c.name == "unchanged") {
      // The warm press reads one title per level from the application (which may rename entries
      // without an event) and the state it always read, then presses.
      const auto calls = h.app.calls();
      EXPECT_EQ(
          std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end()),
          (std::vector<Call>{{"0.0", "AXTitle"},
                             {"0.0.1", "AXTitle"},
                             {"0.0.1.0", "AXTitle"},
                             {"0.0.1.0", "AXEnabled"},
                             {"0.0.1.0", "AXPress"}}));
    }
    if (c.name == "the chosen file removed") {
      EXPECT_STREQ(gone->what(),
                   "The app changed its menus: \u201Cnotes.txt\u201D is no longer in File \u203A "
                   "Open Recent. Nothing was clicked.");
    }
  }
}

TEST(Reveal, OpensEachLevelWithSpaceAndPausesBetween) {
  Harness h;
  h.fetch();
  const auto start = h.clock->now();
  h.run([&] { return h.service->reveal(kActionPid, {0, 0, 2, 1, 1}); });
  // The path opens File by a press, then Find and Options each by a selection and a Space. Scope,
  // the last level, is only selected: a Space there would open it.
  EXPECT_EQ(h.app.actions(), (std::vector<Call>{
                                 {"0.0", "AXPress"},
                                 {"0.0.2", "set AXSelected"},
                                 {"key", "space down"},
                                 {"key", "space up"},
                                 {"0.0.2.1", "set AXSelected"},
                                 {"key", "space down"},
                                 {"key", "space up"},
                                 {"0.0.2.1.1", "set AXSelected"},
                             }));
  // Four pauses of the default revealStepDelay, 4 x 200 ms, for a path with two submenus to open.
  // The test clock moves by the requested time, so the sum is exact.
  EXPECT_EQ(h.clock->now() - start, 800ms);
  EXPECT_TRUE(platform::ax::CFEqual(*h.app.valueSet("0.0.2.1.1", "AXSelected"),
                                    platform::ax::kCFBooleanTrue));
}

// A busy application puts a submenu on screen later than the pause after its Space, and its
// items answer "invalid element" until then: the reveal waits for them, for a while.
TEST(Reveal, WaitsForASubmenuThatComesOnScreenLate) {
  Harness h;
  h.fetch();
  // The Options entry refuses three selections and accepts the next one, so the reveal succeeds
  // only by trying again.
  h.app.failSet("0.0.2.1", "AXSelected", platform::ax::kAXErrorInvalidUIElement, 3);
  h.run([&] { return h.service->reveal(kActionPid, {0, 0, 2, 1, 1}); });
  ASSERT_TRUE(h.app.valueSet("0.0.2.1.1", "AXSelected"));
  EXPECT_TRUE(platform::ax::CFEqual(*h.app.valueSet("0.0.2.1.1", "AXSelected"),
                                    platform::ax::kCFBooleanTrue));

  // One that never comes fails once the step's time is up.
  h.app.failSet("0.0.2.1", "AXSelected", platform::ax::kAXErrorInvalidUIElement, 1 << 20);
  const auto start = h.clock->now();
  EXPECT_EQ(h.error([&] {
    return h.service->reveal(kActionPid, {0, 0, 2, 1, 1});
  }),
            MenuBarError::unknown);
  // At least the limit, not exactly it: the time also includes the pauses spent on opening Find
  // before the waiting began.
  EXPECT_GE(h.clock->now() - start, MenuBarServiceParameters{}.revealStepTimeout);
}

TEST(Reveal, AMenuBarEntryIsOnlyPressed) {
  Harness h;
  h.fetch();
  const auto start = h.clock->now();
  h.run([&] { return h.service->reveal(kActionPid, {0, 1}); });
  h.run([&] { return h.service->reveal(kActionPid, {0, 0, 3}); });
  EXPECT_EQ(
      h.app.actions(),
      (std::vector<Call>{{"0.1", "AXPress"}, {"0.0", "AXPress"}, {"0.0.3", "set AXSelected"}}));
  // No pause is due when no submenu is opened with Space: the first reveal ends at the menu-bar
  // entry, the second selects an item directly below it.
  EXPECT_EQ(h.clock->now(), start);
}

TEST(Reveal, FailureTable) {
  LogCapture logs;
  Harness h;
  EXPECT_EQ(h.error([&] {
    return h.service->reveal(kActionPid, {0, 0, 1});
  }),
            MenuBarError::elementNotFound);
  h.fetch();
  // The application ([]) and the menu bar ([0]) are valid paths in the tree, but neither names an
  // entry that could be opened, so both are refused before anything is pressed.
  for (const IndexPath& tooShort : {IndexPath{}, IndexPath{0}})
    EXPECT_EQ(h.error([&] { return h.service->reveal(kActionPid, tooShort); }),
              MenuBarError::elementNotFound);
  EXPECT_TRUE(h.app.actions().empty());
  // A missing deeper level leaves what was opened so far.
  EXPECT_EQ(h.error([&] {
    // Find has only the entries 0 and 1. The levels are looked up while the menus open, so the
    // missing one is noticed only after File and Find were opened.
    return h.service->reveal(kActionPid, {0, 0, 2, 7});
  }),
            MenuBarError::elementNotFound);
  EXPECT_EQ(h.app.actions().size(), 4u);  // press, select, Space down and up
  EXPECT_TRUE(logs.messages().empty());

  // The mock keeps failures of setting an attribute under the name "set AXSelected", the same text
  // it notes as the action.
  h.app.failRead("0.0.2", "set AXSelected", platform::ax::kAXErrorAttributeUnsupported);
  EXPECT_EQ(h.error([&] {
    return h.service->reveal(kActionPid, {0, 0, 2, 0});
  }),
            MenuBarError::unknown);
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_NE(
      logs.messages()[0].find("error revealing menu item: AXClientError.attributeUnsupported"),
      std::string::npos);
}

TEST(SearchHelpMenu, WritesTheQueryIntoTheTextFieldOfTheLastMenu) {
  Harness h;
  h.fetch();
  h.run([&] { return h.service->searchHelpMenu(kActionPid, "print \"x\""); });
  EXPECT_EQ(h.app.actions(), (std::vector<Call>{{"0.1", "AXPress"}, {"0.1.0.0", "set AXValue"}}));
  EXPECT_EQ(platform::ax::CFStringValue(*h.app.valueSet("0.1.0.0", "AXValue")), "print \"x\"");
}

TEST(SearchHelpMenu, AFieldThatIsItselfAnItemTakesTheQuery) {
  // Help is the only menu here, so it is the last one at 0.0. The field sits at index 1, behind an
  // ordinary item that has to be passed over.
  Harness h({menu("Help", {item("Topics"), item("Search", {{"AXRole", str("AXTextField")}})})});
  h.fetch();
  h.run([&] { return h.service->searchHelpMenu(kActionPid, "q"); });
  EXPECT_TRUE(h.app.valueSet("0.0.1", "AXValue"));
}

TEST(SearchHelpMenu, WithoutATextFieldNothingIsWrittenAndTheOpenedMenuIsClosed) {
  // The first element of the last menu is an ordinary item: it must not receive the text. The
  // menu opened to look would hold the keyboard: Escape closes it, and the error says why.
  Harness h({menu("File", {item("New")}),
             menu("Help", {withFields(item("Topics"), {item("Icon")}), item("About")})});
  h.fetch();
  std::string message;
  try {
    h.run([&] { return h.service->searchHelpMenu(kActionPid, "q"); });
    ADD_FAILURE() << "no error";
  } catch (const NoHelpSearchFieldError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "This app\u2019s Help menu has no search field, so nothing was searched.");
  // Comparing the full list also proves the negative: there is no "set AXValue" between the press
  // and the Escape.
  EXPECT_EQ(h.app.actions(),
            (std::vector<Call>{{"0.1", "AXPress"}, {"key", "escape down"}, {"key", "escape up"}}));
}

// Entries gone before they could be looked at: the menu is made anew all the time. Said so, not
// "an unknown error", and the opened menu is closed again.
TEST(SearchHelpMenu, AHelpMenuThatKeepsChangingIsSaidToHaveChanged) {
  Harness h;
  h.fetch();
  // The element that fails to answer is the search field itself, so the search cannot tell whether
  // the menu has one.
  h.app.failMultipleRead("0.1.0.0", platform::ax::kAXErrorInvalidUIElement);
  std::optional<NoHelpSearchFieldError> error;
  try {
    h.run([&] { return h.service->searchHelpMenu(kActionPid, "q"); });
  } catch (const NoHelpSearchFieldError& e) {
    error = e;
  }
  ASSERT_TRUE(error.has_value());
  // The flag separates this case from a Help menu that was read in full and has no field, which
  // ends with the same error type but another message.
  EXPECT_TRUE(error->menuChanged);
  EXPECT_STREQ(error->what(),
               "This app\u2019s Help menu kept changing while it was looked at, so nothing was "
               "searched. Please try again later.");
  EXPECT_EQ(h.app.actions(),
            (std::vector<Call>{{"0.1", "AXPress"}, {"key", "escape down"}, {"key", "escape up"}}));

  // The whole application gone under the look is an application that quit.
  Harness quit;
  quit.fetch();
  quit.app.failMultipleRead("0.1.0.0", platform::ax::kAXErrorInvalidUIElement);
  // Besides the entry, the application's own element now answers as invalid; that second failure
  // is what turns a changing menu into an application that cannot be reached.
  quit.app.failRead("app", "AXMenuBar", platform::ax::kAXErrorInvalidUIElement);
  EXPECT_THROW(quit.run([&] { return quit.service->searchHelpMenu(kActionPid, "q"); }),
               UnreachableAppError);
}

TEST(SearchHelpMenu, FailureTable) {
  {
    Harness h;
    // Without a cache the Help search ends with unknown, where a click or a reveal ends with
    // elementNotFound.
    EXPECT_EQ(h.error([&] { return h.service->searchHelpMenu(kActionPid, "q"); }),
              MenuBarError::unknown);  // never fetched
  }
  {
    Harness h({menu("File", {item("New")}), item("Help")});  // last entry opens no menu
    h.fetch();
    EXPECT_EQ(h.error([&] { return h.service->searchHelpMenu(kActionPid, "q"); }),
              MenuBarError::unknown);
    // What the press opened is closed again.
    EXPECT_EQ(
        h.app.actions(),
        (std::vector<Call>{{"0.1", "AXPress"}, {"key", "escape down"}, {"key", "escape up"}}));
  }
  {
    Harness h;
    h.fetch();
    // The same answer to a click's press gives timedOut; the Help search reports it as unknown.
    h.app.failAction("0.1", platform::ax::kAXErrorCannotComplete);
    EXPECT_EQ(h.error([&] { return h.service->searchHelpMenu(kActionPid, "q"); }),
              MenuBarError::unknown);
  }
  {
    Harness h;
    h.fetch();
    // The element "0" is the menu bar. The search asks it for its children again to find the last
    // menu, so this fails although the fetch before it succeeded.
    h.app.failRead("0", "AXChildren", platform::ax::kAXErrorInvalidUIElement);
    EXPECT_EQ(h.error([&] { return h.service->searchHelpMenu(kActionPid, "q"); }),
              MenuBarError::unknown);
  }
}

// ---- the client ----

TEST(MenuBarServiceClientTest, TestValueReportsEveryOperation) {
  // In place before the first call, so that the reports are collected for the comparison at the
  // end.
  platform::testing::IssueRecorder issues;
  auto client = MenuBarServiceClient::testValue();
  // requestAccess and invalidateCache report the call and still return, the first with false. The
  // other four have to throw, since their callers would otherwise take the call for a success.
  EXPECT_FALSE(platform::blockingWait(client.requestAccess(true)));
  EXPECT_FALSE(platform::blockingWait(client.requestAccess(false)));
  platform::blockingWait(client.invalidateCache(1));
  try {
    platform::blockingWait(client.click(1, {0, 1}, platform::SharedPressSession::none()));
    ADD_FAILURE() << "click did not fail";
  } catch (const platform::UnimplementedError& e) {
    EXPECT_EQ(e.operation(), "click");
  }
  EXPECT_THROW(platform::blockingWait(client.getMenuBar({})), platform::UnimplementedError);
  EXPECT_THROW(platform::blockingWait(client.reveal(1, {})), platform::UnimplementedError);
  EXPECT_THROW(platform::blockingWait(client.searchHelpMenu(1, "q")), platform::UnimplementedError);
  // One message for each call in the order of the calls, so the repeated requestAccess appears
  // twice.
  EXPECT_EQ(issues.messages(), (std::vector<std::string>{
                                   "Unimplemented: 'MenuBarServiceClient.requestAccess'",
                                   "Unimplemented: 'MenuBarServiceClient.requestAccess'",
                                   "Unimplemented: 'MenuBarServiceClient.invalidateCache'",
                                   "Unimplemented: 'MenuBarServiceClient.click'",
                                   "Unimplemented: 'MenuBarServiceClient.getMenuBar'",
                                   "Unimplemented: 'MenuBarServiceClient.reveal'",
                                   "Unimplemented: 'MenuBarServiceClient.searchHelpMenu'",
                               }));
}

TEST(MenuBarServiceClientTest, OneEngineServesFetchPressAndInvalidation) {
  Harness h;
  auto client = MenuBarServiceClient::forService(h.service);
  // Copying the client copies its functions, not the engine. What is fetched through one copy can
  // be pressed through the other, and an invalidation through the copy takes effect for the
  // original.
  auto copy = client;
  EXPECT_EQ(h.error([&] {
    return client.click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  const auto items = h.run([&] {
                        return client.getMenuBar({kActionPid, "org.example", "Example", {}});
                      }).items;
  EXPECT_EQ(items.size(), 2u);
  h.run([&] {
    // The id comes from the returned tree, as a caller would take it, and is New's path {0, 0, 0}.
    // This ties the ids of the records to the keys of the cache.
    return copy.click(kActionPid, items[0].children[0].id, platform::SharedPressSession::none());
  });
  h.run([&] { return copy.invalidateCache(kActionPid); });
  EXPECT_EQ(h.error([&] {
    return client.click(kActionPid, {0, 0, 0}, platform::SharedPressSession::none());
  }),
            MenuBarError::elementNotFound);
  EXPECT_EQ(h.app.count({"0.0.0", "AXPress"}), 1);
}

TEST(MenuBarServiceClientTest, RequestAccessPromptsOnlyWhenAskedAndUntrusted) {
  Harness h;
  int prompts = 0;
  bool trusted = false;
  h.app.client->_isProcessTrusted = [&] { return trusted; };
  h.app.client->_isProcessTrustedWithOptions = [&](platform::ax::CFDictionaryRef options) {
    EXPECT_TRUE(platform::ax::CFEqual(options->lookup("AXTrustedCheckOptionPrompt"),
                                      platform::ax::kCFBooleanTrue));
    ++prompts;
    // The answer is true while the plain check still says false, so the true result expected below
    // can only come from this prompting call.
    return true;
  };
  auto client = MenuBarServiceClient::forService(h.service);
  EXPECT_FALSE(platform::blockingWait(client.requestAccess(false)));
  EXPECT_EQ(prompts, 0);
  EXPECT_TRUE(platform::blockingWait(client.requestAccess(true)));
  EXPECT_EQ(prompts, 1);
  // With access already granted, a request with prompt true must answer from the plain check and
  // leave the count at 1.
  trusted = true;
  EXPECT_TRUE(platform::blockingWait(client.requestAccess(true)));
  EXPECT_EQ(prompts, 1);
}

}  // namespace
}  // namespace MenuBarService
