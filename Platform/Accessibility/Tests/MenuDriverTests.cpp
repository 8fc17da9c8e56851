// The menu driver shared by the GTK press and the Qt highlight, over an application faked in
// memory: the walk up to the menu bar and its depth limit, the waits for states, and the Qt
// highlight's order of steps (what it opens, which keys it types, when it stops typing).

#include <X11/keysym.h>
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Internal/MenuDriver.h"
#include "Platform/Accessibility/Internal/MenuPress.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Accessibility/Internal/QtMenuHighlight.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace {

using namespace platform::ax;
using namespace platform::ax::detail;
using namespace std::chrono_literals;

constexpr std::uint64_t bit(AtspiStateType s) {
  return std::uint64_t{1} << s;
}
constexpr std::uint64_t kEnabled = bit(ATSPI_STATE_ENABLED) | bit(ATSPI_STATE_SENSITIVE);

// An application's tree in memory. Objects are named by path; Qt's menus answer DoAction on an
// item by showing the popup under it, and Down by making the next enabled item of the innermost
// showing popup focused.
class FakeApplication final : public MenuSession {
 public:
  struct Object {
    std::uint32_t role = 0;
    std::uint64_t states = 0;
    std::string parent;
    std::vector<std::string> children;
  };

  std::map<std::string, Object> objects;
  std::vector<std::string> calls;  // what was asked that changes the application
  int stateReads = 0;
  // Answers to the next state reads of an object before its own states (an error, or states).
  std::map<std::string, std::vector<StatesRead>> scripted;
  // What Return does to a GTK menu entry: it runs the highlighted one and every menu closes; or
  // (false) the menus ignore it, and only the highlight moves away (to a pointer).
  bool returnClosesMenus = true;

  std::string add(const std::string& path, std::uint32_t role, const std::string& parent,
                  std::uint64_t states = kEnabled) {
    objects[path] = {role, states, parent, {}};
    if (!parent.empty()) objects[parent].children.push_back(path);
    return path;
  }
  static ObjectPath ref(const std::string& path) { return {":1.7", path}; }
  bool has(const std::string& path, AtspiStateType s) const {
    return (objects.at(path).states & bit(s)) != 0;
  }

  NodeInfo read(const ObjectPath& r, std::uint32_t fields) override {
    NodeInfo n;
    n.ref = r;
    n.fields = fields;
    auto it = objects.find(r.path);
    if (it == objects.end()) {
      n.error = kAXErrorInvalidUIElement;
      return n;
    }
    n.role = it->second.role;
    n.states = it->second.states;
    n.parent = ref(it->second.parent.empty() ? kNullPath : it->second.parent);
    for (const auto& c : it->second.children) n.children.push_back(ref(c));
    return n;
  }

  StatesRead states(const ObjectPath& r, std::optional<int>) override {
    ++stateReads;
    if (auto& next = scripted[r.path]; !next.empty()) {
      const StatesRead read = next.front();
      next.erase(next.begin());
      return read;
    }
    auto it = objects.find(r.path);
    if (it == objects.end()) return {kAXErrorInvalidUIElement, 0};
    return {kAXErrorSuccess, it->second.states};
  }

  AXError selectInParent(const ObjectPath& item, bool select) override {
    calls.push_back((select ? "select " : "deselect ") + item.path);
    return kAXErrorSuccess;
  }
  void clearSelection(const ObjectPath& container, std::optional<int>) override {
    calls.push_back("clear " + container.path);
  }

  AXError doFirstAction(const ObjectPath& r) override {
    calls.push_back("action " + r.path);
    auto it = objects.find(r.path);
    if (it == objects.end()) return kAXErrorInvalidUIElement;
    // ShowMenu: the item's popup shows only while the item's own menu is on screen.
    const Object& menu = objects[it->second.parent];
    if (menu.role == ATSPI_ROLE_POPUP_MENU && !(menu.states & bit(ATSPI_STATE_SHOWING)))
      return kAXErrorSuccess;
    for (const auto& c : it->second.children)
      if (objects[c].role == ATSPI_ROLE_POPUP_MENU) objects[c].states ^= bit(ATSPI_STATE_SHOWING);
    return kAXErrorSuccess;
  }

  AXError deliverFirstAction(const ObjectPath& r, int) override {
    calls.push_back("deliver " + r.path);
    return objects.count(r.path) ? kAXErrorSuccess : kAXErrorInvalidUIElement;
  }

  bool typeKey(KeySym keysym) override {
    calls.push_back(keysym == XK_Down ? "Down" : keysym == XK_Return ? "Return" : "key");
    if (keysym == XK_Return) {
      for (auto& [path, o] : objects)
        if (o.role == ATSPI_ROLE_MENU_ITEM || o.role == ATSPI_ROLE_MENU)
          o.states &= ~(bit(ATSPI_STATE_SELECTED) |
                        (returnClosesMenus ? bit(ATSPI_STATE_SHOWING) : std::uint64_t{0}));
    }
    if (keysym != XK_Down) return true;
    // The innermost showing popup is the one whose showing popups hold none.
    std::string popup;
    for (const auto& [path, o] : objects)
      if (o.role == ATSPI_ROLE_POPUP_MENU && (o.states & bit(ATSPI_STATE_SHOWING)) &&
          (popup.empty() || path.size() > popup.size()))
        popup = path;
    if (popup.empty()) return true;
    auto& items = objects[popup].children;
    std::size_t focused = items.size();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (objects[items[i]].states & bit(ATSPI_STATE_FOCUSED)) focused = i;
    for (std::size_t step = 1; step <= items.size(); ++step) {
      const std::size_t next = (focused == items.size() ? step - 1 : focused + step) % items.size();
      if ((objects[items[next]].states & kEnabled) != kEnabled) continue;
      if (focused != items.size()) objects[items[focused]].states &= ~bit(ATSPI_STATE_FOCUSED);
      objects[items[next]].states |= bit(ATSPI_STATE_FOCUSED);
      break;
    }
    return true;
  }
};

// A chain of `depth` GTK menus under a menu bar, the item in the innermost; the item's path.
std::string gtkMenus(FakeApplication& app, std::size_t depth) {
  std::string at = app.add("/bar", ATSPI_ROLE_MENU_BAR, app.add("/frame", ATSPI_ROLE_FRAME, ""));
  for (std::size_t i = 0; i < depth; ++i) at = app.add(at + "/m", ATSPI_ROLE_MENU, at);
  return app.add(at + "/item", ATSPI_ROLE_MENU_ITEM, at);
}

// The same in Qt's shape: each popup hangs under the item that opens it.
std::string qtMenus(FakeApplication& app, std::size_t depth) {
  std::string at = app.add("/bar", ATSPI_ROLE_MENU_BAR, app.add("/frame", ATSPI_ROLE_FRAME, ""));
  for (std::size_t i = 0; i < depth; ++i) {
    at = app.add(at + "/o", ATSPI_ROLE_MENU_ITEM, at);
    at = app.add(at + "/p", ATSPI_ROLE_POPUP_MENU, at, kEnabled);
  }
  return app.add(at + "/item", ATSPI_ROLE_MENU_ITEM, at);
}

bool isGtkMenu(std::uint32_t role) {
  return role == ATSPI_ROLE_MENU;
}
bool isQtPopup(std::uint32_t role) {
  return role == ATSPI_ROLE_POPUP_MENU;
}

std::vector<std::string> paths(const std::vector<ObjectPath>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.path);
  return out;
}

TEST(MenuDriver, TheWalkGivesTheMenusUpToTheMenuBarInEitherToolkitsShape) {
  FakeApplication gtk;
  const auto gtkItem = gtkMenus(gtk, 2);
  MenuAncestry walk = menuAncestry(gtk, FakeApplication::ref(gtkItem), isGtkMenu);
  ASSERT_EQ(walk.error, kAXErrorSuccess);
  EXPECT_EQ(paths(walk.chain), (std::vector<std::string>{"/bar/m/m", "/bar/m"}));
  EXPECT_EQ(walk.end.ref.path, "/bar");
  EXPECT_EQ(walk.end.role, ATSPI_ROLE_MENU_BAR);

  FakeApplication qt;
  const auto qtItem = qtMenus(qt, 2);
  walk = menuAncestry(qt, FakeApplication::ref(qtItem), isQtPopup, 2);
  ASSERT_EQ(walk.error, kAXErrorSuccess);
  EXPECT_EQ(paths(walk.chain),
            (std::vector<std::string>{"/bar/o/p/o/p", "/bar/o/p/o", "/bar/o/p", "/bar/o"}));
  EXPECT_EQ(walk.end.ref.path, "/bar");

  // A menu-bar entry hangs in no menu.
  walk = menuAncestry(qt, FakeApplication::ref("/bar/o"), isQtPopup, 2);
  EXPECT_EQ(walk.error, kAXErrorSuccess);
  EXPECT_TRUE(walk.chain.empty());
}

TEST(MenuDriver, TheWalkFailsWhereThePathBreaks) {
  struct Row {
    const char* what;
    std::string cut;  // the object taken away, or given no parent
    bool orphan;
    AXError expected;
  };
  const Row rows[] = {
      {"item gone", "/bar/o/p/o/p/item", false, kAXErrorInvalidUIElement},
      {"popup gone", "/bar/o/p/o/p", false, kAXErrorInvalidUIElement},
      {"opener gone", "/bar/o/p/o", false, kAXErrorInvalidUIElement},
      {"item without parent", "/bar/o/p/o/p/item", true, kAXErrorCannotComplete},
      {"popup without parent", "/bar/o/p/o/p", true, kAXErrorCannotComplete},
      {"opener without parent", "/bar/o/p/o", true, kAXErrorCannotComplete},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeApplication qt;
    const auto item = qtMenus(qt, 2);
    if (row.orphan)
      qt.objects[row.cut].parent.clear();
    else
      qt.objects.erase(row.cut);
    const MenuAncestry walk = menuAncestry(qt, FakeApplication::ref(item), isQtPopup, 2);
    EXPECT_EQ(walk.error, row.expected);
    EXPECT_TRUE(walk.chain.empty());
  }
}

TEST(MenuDriver, TheWalkRefusesMoreMenusThanAPressOpens) {
  for (const std::size_t depth : {kAXMenuPressDepthLimit, kAXMenuPressDepthLimit + 1}) {
    SCOPED_TRACE(depth);
    const AXError expected =
        depth > kAXMenuPressDepthLimit ? kAXErrorIllegalArgument : kAXErrorSuccess;
    FakeApplication gtk;
    const auto gtkItem = gtkMenus(gtk, depth);
    EXPECT_EQ(menuAncestry(gtk, FakeApplication::ref(gtkItem), isGtkMenu).error, expected);
    FakeApplication qt;
    const auto qtItem = qtMenus(qt, depth);
    EXPECT_EQ(menuAncestry(qt, FakeApplication::ref(qtItem), isQtPopup, 2).error, expected);
  }
}

TEST(MenuDriver, AWaitEndsAtTheStateAtAFailureOrAtItsDeadline) {
  const StatesRead noAnswer{kAXErrorCannotComplete, 0};
  const StatesRead closed{kAXErrorSuccess, 0};
  const StatesRead shown{kAXErrorSuccess, bit(ATSPI_STATE_SHOWING)};
  const StatesRead gone{kAXErrorInvalidUIElement, 0};
  struct Row {
    const char* what;
    std::vector<StatesRead> reads;  // then the object's own states: closed
    StateWait expected;
    int readsSeen;
  };
  const Row rows[] = {
      {"shown at once", {shown}, StateWait::ready, 1},
      {"shown later", {closed, closed, shown}, StateWait::ready, 3},
      {"no answer, then shown", {noAnswer, noAnswer, shown}, StateWait::ready, 3},
      {"gone", {closed, gone, shown}, StateWait::failed, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeApplication app;
    app.add("/popup", ATSPI_ROLE_POPUP_MENU, "", 0);
    app.scripted["/popup"] = row.reads;
    const auto wait = waitForStates(app, FakeApplication::ref("/popup"), 2s, [](std::uint64_t s) {
      return hasStateBit(s, ATSPI_STATE_SHOWING);
    });
    EXPECT_EQ(wait, row.expected);
    EXPECT_EQ(app.stateReads, row.readsSeen);
  }

  // Never shown: the wait reads until its deadline, one look every poll interval at most.
  FakeApplication app;
  app.add("/popup", ATSPI_ROLE_POPUP_MENU, "", 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForStates(app, FakeApplication::ref("/popup"), 100ms,
                          [](std::uint64_t s) { return hasStateBit(s, ATSPI_STATE_SHOWING); }),
            StateWait::timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_LE(app.stateReads, 11);
}

// A hold whose keyboard never says whether the keys are up (the grabber lost its X connection, so
// its own deadline never fires).
class SilentKeysHold final : public platform::PressSession {
 public:
  bool holdsKeys() const override { return false; }
  bool type(const std::vector<platform::Keystroke>&) override { return false; }
  void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
  void whenKeysUp(std::function<void(bool)> answer) override { kept_ = std::move(answer); }
  std::size_t end(platform::PressOutcome) override { return 0; }

 private:
  std::function<void(bool)> kept_;
};

// Steps that let the last step go ahead, and count whether it ran.
PressSteps goingAhead(bool& ran) {
  return PressSteps{.mayTakeLastStep = [] { return true; },
                    .stillNamed = [](MenuSession&) { return true; },
                    .ran = [&ran] { ran = true; }};
}

// A GTK item in one menu, selected and shown once its menu opens, closed once Return ran it.
std::string highlightedGtkItem(FakeApplication& gtk) {
  const auto item = gtkMenus(gtk, 1);  // /bar/m/item
  gtk.objects[item].states = kEnabled | bit(ATSPI_STATE_SHOWING) | bit(ATSPI_STATE_SELECTED);
  return item;
}

// A press through the menus whose hold never answers goes ahead on its own bound, opens the menus
// and types Return, rather than wait for ever; what it opened is left to its lane to close.
TEST(MenuPress, APressGoesAheadWhenTheKeyboardNeverSaysTheKeysAreUp) {
  struct Run {
    FakeApplication gtk;
    SilentKeysHold hold;
    bool ran = false;
    std::optional<MenuPath> leftOpen;
    std::promise<AXError> result;
  };
  auto run = std::make_shared<Run>();
  const auto item = highlightedGtkItem(run->gtk);
  auto done = run->result.get_future();
  // Detached: without its bound the press never returns.
  std::thread([run, item] {
    const PressRequest request{.item = FakeApplication::ref(item), .toolkit = Toolkit::gtk};
    PressSteps steps = goingAhead(run->ran);
    const AXError result = pressMenuItemWithKeyboard(run->gtk, request, run->hold, steps);
    run->leftOpen = steps.leftOpen;
    run->result.set_value(result);
  }).detach();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the press still waits for the keys";
  EXPECT_EQ(done.get(), kAXErrorSuccess);
  EXPECT_TRUE(run->ran);
  EXPECT_EQ(run->gtk.calls,
            (std::vector<std::string>{"select /bar/m", "select " + item, "Return"}));
  ASSERT_TRUE(run->leftOpen);
  EXPECT_EQ(paths(run->leftOpen->entries), (std::vector<std::string>{"/bar/m", item}));
}

// A press along the levels it was chosen by takes its path from them (the walk up from the item
// is not asked for) and reads each entry's title as its menu opens, the item's left to the last
// step: the entries above are not read again there.
TEST(MenuPress, APressAlongItsLevelsReadsEachEntrysTitleAsItsMenuOpens) {
  FakeApplication gtk;
  const auto item = gtkMenus(gtk, 2);  // /bar/m/m/item
  const std::uint64_t showing = kEnabled | bit(ATSPI_STATE_SHOWING);
  gtk.objects["/bar/m/m"].states = showing;
  gtk.objects[item].states = showing;
  // Highlighted while its menus open (the wait for its menu, then for it) and at the last look;
  // closed after Return.
  const StatesRead highlighted{kAXErrorSuccess, showing | bit(ATSPI_STATE_SELECTED)};
  gtk.scripted[item] = {highlighted, highlighted, highlighted};
  // Without the levels the walk would find no menu bar: it is not taken.
  gtk.objects["/bar/m"].role = ATSPI_ROLE_MENU_ITEM;
  bool ran = false;
  PressSteps steps = goingAhead(ran);
  const PressRequest request{
      .item = FakeApplication::ref(item),
      .levels = {FakeApplication::ref("/bar/m"), FakeApplication::ref("/bar/m/m"),
                 FakeApplication::ref(item)},
      .toolkit = Toolkit::gtk};
  EXPECT_EQ(pressMenuItemWithKeyboard(gtk, request, platform::PressSession::none(), steps),
            kAXErrorSuccess);
  EXPECT_TRUE(ran);
  EXPECT_EQ(gtk.calls, (std::vector<std::string>{"select /bar/m", "select /bar/m/m",
                                                 "select " + item, "Return"}));
  EXPECT_EQ(steps.titlesRead.size(), 2u);
  ASSERT_TRUE(steps.leftOpen);
  EXPECT_EQ(steps.leftOpen->menuBar.path, "/bar");
  EXPECT_EQ(paths(steps.leftOpen->entries), (std::vector<std::string>{"/bar/m", "/bar/m/m", item}));
}

// The last step (Return into the open menus) is taken only while the item still shows the titles
// it was chosen by and its time has not passed: an item relabelled while its menus opened, or a
// press out of time, types nothing there and leaves what it opened to be closed.
TEST(MenuPress, TheLastStepIsTakenOnlyOnTheNamedItemAndInTime) {
  struct Case {
    const char* what;
    bool named;
    bool inTime;
    AXError expected;
  };
  const Case cases[] = {
      {"named, in time", true, true, kAXErrorSuccess},
      {"relabelled while the menus opened", false, true, kAXErrorInvalidUIElement},
      {"out of time", true, false, kAXErrorCannotComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApplication gtk;
    const auto item = highlightedGtkItem(gtk);
    bool ran = false;
    PressSteps steps{.mayTakeLastStep = [&] { return c.inTime; },
                     .stillNamed = [&](MenuSession&) { return c.named; },
                     .ran = [&] { ran = true; }};
    const PressRequest request{.item = FakeApplication::ref(item), .toolkit = Toolkit::gtk};
    EXPECT_EQ(pressMenuItemWithKeyboard(gtk, request, platform::PressSession::none(), steps),
              c.expected);
    EXPECT_EQ(ran, c.expected == kAXErrorSuccess);
    const bool returnTyped =
        std::find(gtk.calls.begin(), gtk.calls.end(), "Return") != gtk.calls.end();
    EXPECT_EQ(returnTyped, c.expected == kAXErrorSuccess);
    ASSERT_TRUE(steps.leftOpen);
    EXPECT_EQ(paths(steps.leftOpen->entries), (std::vector<std::string>{"/bar/m", item}));
  }
}

TEST(QtMenuHighlight, OpensOnlyTheClosedPopupsOutermostFirstThenTypesDownToTheItem) {
  FakeApplication qt;
  const auto item = qtMenus(qt, 2);  // /bar/o/p/o/p/item
  const auto before = qt.add("/bar/o/p/o/p/before", ATSPI_ROLE_MENU_ITEM, "/bar/o/p/o/p");
  const auto disabled = qt.add("/bar/o/p/o/p/off", ATSPI_ROLE_MENU_ITEM, "/bar/o/p/o/p", 0);
  // The item comes last: Down passes the earlier item and skips the disabled one.
  auto& children = qt.objects["/bar/o/p/o/p"].children;
  children = {before, disabled, item};

  EXPECT_EQ(highlightQtMenuItem(qt, FakeApplication::ref(item)), kAXErrorSuccess);
  EXPECT_EQ(qt.calls,
            (std::vector<std::string>{"action /bar/o", "action /bar/o/p/o", "Down", "Down"}));
  EXPECT_TRUE(qt.has(item, ATSPI_STATE_FOCUSED));

  // Highlighted already, and the popups open: nothing is toggled shut, no key typed.
  qt.calls.clear();
  EXPECT_EQ(highlightQtMenuItem(qt, FakeApplication::ref(item)), kAXErrorSuccess);
  EXPECT_TRUE(qt.calls.empty());
  EXPECT_TRUE(qt.has("/bar/o/p", ATSPI_STATE_SHOWING));
}

TEST(QtMenuHighlight, AnItemTheToolkitCannotHighlightGetsNoKeys) {
  FakeApplication qt;
  const auto item = qtMenus(qt, 1);
  qt.objects["/bar/o/p"].states |= bit(ATSPI_STATE_SHOWING);
  qt.objects[item].states = 0;  // disabled: Qt never makes it active
  EXPECT_EQ(highlightQtMenuItem(qt, FakeApplication::ref(item)), kAXErrorSuccess);
  EXPECT_TRUE(qt.calls.empty());

  // An item that vanishes while Down is typed gets no more keys.
  qt.objects[item].states = kEnabled;
  qt.scripted[item] = {{kAXErrorInvalidUIElement, 0}};
  qt.objects["/bar/o/p"].children = {item, qt.add("/bar/o/p/z", ATSPI_ROLE_MENU_ITEM, "/bar/o/p"),
                                     qt.add("/bar/o/p/y", ATSPI_ROLE_MENU_ITEM, "/bar/o/p")};
  qt.objects["/bar/o/p/z"].states |= bit(ATSPI_STATE_FOCUSED);
  EXPECT_EQ(highlightQtMenuItem(qt, FakeApplication::ref(item)), kAXErrorCannotComplete);
  EXPECT_EQ(qt.calls, (std::vector<std::string>{"Down"}));

  // A menu-bar entry hangs in no popup: the caller selects it the plain way.
  EXPECT_EQ(highlightQtMenuItem(qt, FakeApplication::ref("/bar/o")), std::nullopt);
}

}  // namespace

namespace {

// Return runs the highlighted entry, so the press types it only while the named item is that
// entry (a pointer the hold does not hold, or the application, can move the highlight after the
// item was selected; moved, it is put back once), and counts it as run only once the menus closed:
// an item that merely lost its highlight while its menus stay up did not take the Return.
TEST(MenuPress, ReturnIsTypedOnlyOnTheHighlightedItemAndRanOnlyOnceTheMenusClose) {
  struct Case {
    const char* what;
    // What the reads of the item after its menu's wait and its own find: highlighted or not (then
    // it reads highlighted, as it does at first).
    std::vector<bool> looks;
    bool returnClosesMenus;
    AXError expected;
    bool returnTyped;
    long selects;  // selections of the item asked for
  };
  const Case cases[] = {
      {"highlighted all along", {}, true, kAXErrorSuccess, true, 1},
      {"the highlight moved away before the last look, and is put back",
       {false, true},
       true,
       kAXErrorSuccess,
       true,
       2},
      {"the highlight moves away again once put back",
       {false, false},
       true,
       kAXErrorCannotComplete,
       false,
       2},
      {"Return typed, the menus stay up and the item lost its highlight",
       {},
       false,
       kAXErrorCannotComplete,
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApplication gtk;
    const auto item = highlightedGtkItem(gtk);
    gtk.returnClosesMenus = c.returnClosesMenus;
    const StatesRead highlighted{kAXErrorSuccess, gtk.objects[item].states};
    const StatesRead away{kAXErrorSuccess, kEnabled | bit(ATSPI_STATE_SHOWING)};
    gtk.scripted[item] = {highlighted, highlighted};
    for (bool look : c.looks) gtk.scripted[item].push_back(look ? highlighted : away);
    bool ran = false;
    PressSteps steps = goingAhead(ran);
    const PressRequest request{.item = FakeApplication::ref(item), .toolkit = Toolkit::gtk};
    EXPECT_EQ(pressMenuItemWithKeyboard(gtk, request, platform::PressSession::none(), steps),
              c.expected);
    EXPECT_EQ(std::count(gtk.calls.begin(), gtk.calls.end(), "Return"), c.returnTyped ? 1 : 0);
    EXPECT_EQ(std::count(gtk.calls.begin(), gtk.calls.end(), "select " + item), c.selects);
    ASSERT_TRUE(steps.leftOpen);
  }
}

}  // namespace
