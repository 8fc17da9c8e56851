// The engine against real applications on the private desktop: the sample applications (their
// menus are the table in TestSupport/SampleApp/SampleMenus.h) and mousepad (GTK 3).

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Tests/MainThread.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Answering.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/X11/Connection.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {
namespace {

namespace ts = testsupport;
namespace sample = testsupport::sample;
using namespace std::chrono_literals;

// The live context: real clock, real key posting, live accessibility client.
template <class F>
auto live(F operation) {
  platform::setDependencyContext(platform::DependencyContext::live);
  return platform::blockingWait(operation());
}

std::shared_ptr<MenuBarService> engine(MenuBarServiceParameters parameters = {}) {
  return MenuBarService::make(std::make_shared<Ulmora::AXClientLive>(), parameters);
}

MenuBarServiceFetchRequest requestFor(pid_t pid, std::vector<std::string> rules = {}) {
  return {pid, "org.tavrel.sample", "Tavrel Sample", std::move(rules)};
}

// Index paths of the sample's table: [0, menu, item, ...].
IndexPath indexPathOf(std::size_t entry) {
  IndexPath path;
  for (int i = static_cast<int>(entry); i >= 0;
       i = sample::parentIndex(static_cast<std::size_t>(i))) {
    const auto siblings = sample::childIndices(sample::parentIndex(static_cast<std::size_t>(i)));
    path.insert(path.begin(), static_cast<int>(std::find(siblings.begin(), siblings.end(),
                                                         static_cast<std::size_t>(i)) -
                                               siblings.begin()));
  }
  path.insert(path.begin(), 0);
  return path;
}

std::size_t entryTitled(const std::vector<std::string>& path) {
  const int i = sample::findEntry(path);
  if (i < 0) throw std::runtime_error("no sample entry " + path.back());
  return static_cast<std::size_t>(i);
}

const MenuItem* find(const std::vector<MenuItem>& items, const IndexPath& path) {
  if (path.size() < 2 || path[1] >= static_cast<int>(items.size())) return nullptr;
  const MenuItem* node = &items[static_cast<std::size_t>(path[1])];
  for (std::size_t i = 2; i < path.size(); ++i) {
    if (path[i] >= static_cast<int>(node->children.size())) return nullptr;
    node = &node->children[static_cast<std::size_t>(path[i])];
  }
  return node;
}

// Qt 6 and Qt 5 have bridges of their own; both must read as the table says, hidden entries
// left out and every other entry at its index.
class SampleBothQt : public testing::TestWithParam<bool> {
 protected:
  static ts::AppProcess start() {
    return GetParam() ? ts::startSampleAppQt5() : ts::startSampleApp();
  }
};
INSTANTIATE_TEST_SUITE_P(MenuBarDesktop, SampleBothQt, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Qt5" : "Qt6"; });

TEST_P(SampleBothQt, ReadsTheSampleApplicationsWholeMenuBar) {
  auto app = start();
  auto service = engine();
  const auto items = live([&] { return service->getMenuBar(requestFor(app.pid())); }).items;

  ASSERT_EQ(items.size(), sample::childIndices(-1).size());
  for (std::size_t i = 0; i < sample::kMenuCount; ++i) {
    const auto& entry = sample::kMenus[i];
    if (!entry.visible) continue;
    const IndexPath path = indexPathOf(i);
    const MenuItem* item = find(items, path);
    ASSERT_NE(item, nullptr) << sample::displayTitle(entry.title);
    if (entry.kind == sample::EntryKind::separator) {
      EXPECT_EQ(item->title, std::nullopt);
      continue;
    }
    std::string title(sample::displayTitle(entry.title));
    if (title.find_first_not_of(' ') == std::string::npos) {
      EXPECT_EQ(item->title, std::nullopt);
      continue;
    }
    EXPECT_EQ(item->id, path);
    EXPECT_EQ(item->isEnabled, entry.enabled) << title;
    EXPECT_EQ(item->mark.has_value(), entry.checked) << title;
    if (entry.kind == sample::EntryKind::submenu) {
      EXPECT_EQ(item->role,
                path.size() == 2 ? MenuItem::Role::menuBarItem : MenuItem::Role::subMenu)
          << title;
    }
  }
  const MenuItem* saveAs = find(items, indexPathOf(entryTitled({"File", "Save As\u2026"})));
  EXPECT_EQ(saveAs->commandLabel, "\u2303\u21E7S");
  EXPECT_EQ(saveAs->url, "menubar://org.tavrel.sample/File/Save%20As%E2%80%A6");
  const MenuItem* recent = find(items, indexPathOf(entryTitled({"File", "Open\nRecent"})));
  EXPECT_EQ(recent->title, "Open \u2022 Recent");
  const MenuItem* insert =
      find(items, indexPathOf(entryTitled({"Edit", "\xEF\xBF\xBC Insert Object"})));
  EXPECT_EQ(insert->title, "Insert Object");
  const MenuItem* file = find(items, {0, 0});
  for (const auto& entry : file->children)
    EXPECT_NE(entry.title, "Print Preview") << "a hidden action is listed";
}

std::size_t itemsBelowTheMenuBar(const std::vector<MenuItem>& items) {
  std::size_t count = 0;
  for (const MenuItem& item : items) count += 1 + itemsBelowTheMenuBar(item.children);
  return count;
}

// Identifiers cost a message per entry on GTK: a walk reads them only when its caller asks, and a
// walk that asks right after one that did not gets them in one more batch, not a new read.
TEST(MenuBarDesktop, IdentifiersAreReadOnlyWhenAsked) {
  ts::LaunchOptions options;
  options.arguments = {"--generated-items", "50"};
  auto app = ts::startSampleAppGtk(options);
  auto service = engine();
  auto request = requestFor(app.pid());
  auto fetch = [&](bool identifiers) {
    request.readsIdentifiers = identifiers;
    const auto before = platform::ax::backendStatistics().messagesSent;
    auto items = live([&] { return service->getMenuBar(request); }).items;
    return std::pair(items, platform::ax::backendStatistics().messagesSent - before);
  };
  const IndexPath fileNew = indexPathOf(entryTitled({"File", "New"}));

  platform::ax::invalidateCaches();
  const auto [without, withoutMessages] = fetch(false);
  ASSERT_NE(find(without, fileNew), nullptr);
  EXPECT_EQ(find(without, fileNew)->identifier, std::nullopt);
  const std::size_t entries = itemsBelowTheMenuBar(without);

  const auto [added, addedMessages] = fetch(true);
  ASSERT_NE(find(added, fileNew), nullptr);
  EXPECT_EQ(find(added, fileNew)->identifier, "file.new");
  EXPECT_GE(addedMessages, entries);

  platform::ax::invalidateCaches();
  const auto [with, withMessages] = fetch(true);
  ASSERT_NE(find(with, fileNew), nullptr);
  EXPECT_EQ(find(with, fileNew)->identifier, "file.new");
  EXPECT_EQ(find(with, fileNew)->url, find(added, fileNew)->url);
  EXPECT_GE(withMessages, withoutMessages + entries) << "every entry's identifier is a message";
}

TEST(MenuBarDesktop, AnIndexPathPressesItsItemAndDisabledItemsRefuse) {
  auto app = ts::startSampleApp();
  auto client = MenuBarServiceClient::forService(engine());
  const auto items = live([&] { return client.getMenuBar(requestFor(app.pid())); }).items;
  const IndexPath save = indexPathOf(entryTitled({"File", "Save"}));
  ASSERT_EQ(find(items, save)->title, "Save");

  live([&] { return client.click(app.pid(), save, platform::SharedPressSession::none()); });
  EXPECT_EQ(ts::waitForPressRecord(app.pressLog(), 1, 10s),
            (std::vector<std::string>{"File > Save"}));

  const IndexPath print = indexPathOf(entryTitled({"File", "Print\u2026"}));
  try {
    live([&] { return client.click(app.pid(), print, platform::SharedPressSession::none()); });
    ADD_FAILURE() << "pressed a disabled item";
  } catch (const MenuBarError& error) {
    EXPECT_EQ(error.value, MenuBarError::elementDisabled);
  }
  live([&] { return client.invalidateCache(app.pid()); });
  EXPECT_THROW(
      live([&] { return client.click(app.pid(), save, platform::SharedPressSession::none()); }),
      MenuBarError);
  // What must not happen: a hold, which a slow machine can only make weaker.
  EXPECT_TRUE(
      ts::holdsFor([&] { return ts::readPressRecord(app.pressLog()).size() == 1u; }, 300ms));
}

TEST(MenuBarDesktop, ARuleExcludesAWholeMenuWithoutReadingIt) {
  auto app = ts::startSampleApp();
  auto service = engine();
  const auto items = live([&] {
                       return service->getMenuBar(requestFor(app.pid(), {R"(title == "Edit")"}));
                     }).items;
  const MenuItem& edit = items.at(1);
  EXPECT_EQ(edit.validity.invalidReason, MenuItem::Validity::Reason::userExcluded);
  EXPECT_TRUE(edit.children.empty());
  const auto cache = live([&]() -> platform::Task<MenuBarService::ElementCache> {
    co_await platform::resumeOnMain();
    co_return *service->cachedElements(app.pid());
  });
  EXPECT_TRUE(cache.contains({0, 1}));
  EXPECT_FALSE(cache.contains({0, 1, 0}));
  EXPECT_TRUE(cache.contains({0, 2, 0}));
}

TEST(MenuBarDesktop, SearchesTheHelpMenu) {
  auto app = ts::startSampleApp();
  auto service = engine();
  live([&] { return service->getMenuBar(requestFor(app.pid())); });
  live([&] { return service->searchHelpMenu(app.pid(), "printing"); });
  EXPECT_EQ(ts::waitForPressRecord(app.pressLog(), 1, 10s),
            (std::vector<std::string>{"Help > Search Help = printing"}));
}

// A last menu made anew every 10 ms mostly loses entries before they are read. A read that left
// any out says so; the Help-menu search, which looks into the last menu, says that the menu kept
// changing (or, when it was quick enough, that it has no search field), never an unknown error.
TEST(MenuBarDesktop, AMenuThatChangesFasterThanItIsReadIsNeverLeftOutSilently) {
  constexpr std::size_t kChangingItems = 20;  // the sample makes the menu with as many
  ts::LaunchOptions options;
  options.arguments = {"--changing-menu", "10"};
  auto app = ts::startSampleAppGtk(options);
  auto service = engine();
  const auto menuBar = live([&] { return service->getMenuBar(requestFor(app.pid())); });
  ASSERT_EQ(menuBar.items.back().title, "Changing");
  std::size_t read = 0;
  for (const auto& item : menuBar.items.back().children) read += item.title ? 1 : 0;
  if (read < kChangingItems) {
    ASSERT_TRUE(menuBar.cut.has_value()) << read << " of its items read, and nothing said";
    EXPECT_EQ(menuBar.cut->cap, MenuBarCut::Cap::changing);
    EXPECT_EQ(menuBar.cut->menu, std::vector<std::string>{"Changing"});
  }
  int changed = 0;
  for (int search = 0; search < 3; ++search) {
    try {
      live([&] { return service->searchHelpMenu(app.pid(), "printing"); });
      ADD_FAILURE() << "searched a menu without a search field";
    } catch (const NoHelpSearchFieldError& e) {
      changed += e.menuChanged ? 1 : 0;
    }
  }
  std::printf("read %zu of %zu; searches that met a change: %d of 3\n", read, kChangingItems,
              changed);
  EXPECT_TRUE(app.running());
}

TEST(MenuBarDesktop, RevealsAnItemOfMousepad) {
  auto app = ts::startMousepad();
  auto service = engine();
  const auto items = live([&] {
                       return service->getMenuBar({app.pid(), "org.xfce.mousepad", "Mousepad", {}});
                     }).items;
  // The first item of the first menu that opens a submenu, then that submenu's first item.
  IndexPath target;
  for (const auto* node : Branchwise::flattenedPointers(items.at(0)))
    if (node->role == MenuItem::Role::subMenu && !node->children.empty()) {
      target = node->children.front().id;
      break;
    }
  ASSERT_EQ(target.size(), 4u);
  live([&] { return service->reveal(app.pid(), IndexPath(target.begin(), target.begin() + 3)); });
  live([&] { return service->reveal(app.pid(), target); });

  // A disabled item (Undo, with nothing to undo) can be revealed but not pressed. The menu the
  // reveal left open holds the keyboard, and a press under a grab names the grab, as mousepad
  // greys items while a grab keeps the focus from it.
  const MenuItem* disabled = nullptr;
  for (const auto& top : items)
    for (const auto* node : Branchwise::flattenedPointers(top))
      if (!disabled && node->depth == 3 && !node->isEnabled && node->title) disabled = node;
  ASSERT_NE(disabled, nullptr);
  live([&] { return service->reveal(app.pid(), disabled->id); });
  try {
    live([&] {
      return service->click(app.pid(), disabled->id, platform::SharedPressSession::none());
    });
    ADD_FAILURE() << "pressed " << *disabled->title;
  } catch (const MenuBarError& error) {
    EXPECT_EQ(error.value, MenuBarError::keyboardHeld) << error.what();
  }
}

// What is on screen along a path of display titles below the menu bar, read with plain libatspi:
// per level whether the item is its menu's active one (Qt: focused) and whether its popup menu, if
// it has one, is showing.
struct LevelOnScreen {
  bool active = false;
  bool popupShowing = false;
  friend bool operator==(const LevelOnScreen&, const LevelOnScreen&) = default;
};

bool hasAtspiState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(object);
  const bool has = set && atspi_state_set_contains(set, state);
  if (set) g_object_unref(set);
  return has;
}

ts::AtspiRef childTitled(AtspiAccessible* parent, const std::string& title) {
  const int count = atspi_accessible_get_child_count(parent, nullptr);
  for (int i = 0; i < count; ++i) {
    ts::AtspiRef child(atspi_accessible_get_child_at_index(parent, i, nullptr));
    if (child && ts::takeString(atspi_accessible_get_name(child.get(), nullptr)) == title)
      return child;
  }
  return nullptr;
}

ts::AtspiRef firstWithRole(AtspiAccessible* object, AtspiRole role, int depth = 0) {
  if (atspi_accessible_get_role(object, nullptr) == role) return ts::AtspiRef(g_object_ref(object));
  if (depth == 8) return nullptr;
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count; ++i) {
    ts::AtspiRef child(atspi_accessible_get_child_at_index(object, i, nullptr));
    if (child)
      if (auto found = firstWithRole(child.get(), role, depth + 1)) return found;
  }
  return nullptr;
}

std::vector<LevelOnScreen> onScreen(pid_t pid, const std::vector<std::string>& path) {
  ts::AtspiRef app = ts::findAtspiApplication(pid);
  if (!app) throw std::runtime_error("the application left the desktop");
  atspi_accessible_clear_cache(app.get());
  ts::AtspiRef node = firstWithRole(app.get(), ATSPI_ROLE_MENU_BAR);
  std::vector<LevelOnScreen> levels;
  for (std::size_t i = 0; node && i < path.size(); ++i) {
    ts::AtspiRef item = childTitled(node.get(), sample::displayTitle(path[i]));
    if (!item) throw std::runtime_error("no item " + path[i]);
    LevelOnScreen level{.active = hasAtspiState(item.get(), ATSPI_STATE_FOCUSED)};
    // The last item's popup too, when it has one.
    node = atspi_accessible_get_child_count(item.get(), nullptr) > 0
               ? ts::AtspiRef(atspi_accessible_get_child_at_index(item.get(), 0, nullptr))
               : nullptr;
    if (node) level.popupShowing = hasAtspiState(node.get(), ATSPI_STATE_SHOWING);
    levels.push_back(level);
  }
  return levels;
}

TEST(MenuBarDesktop, RevealsItemsOfTheSampleApplication) {
  // Each reveal starts from what the one before left open.
  const std::vector<std::vector<std::string>> targets = {
      {"Edit", "Find", "Options", "Match Case"},  // a plain item three levels down
      {"File", "Open\nRecent", "todo.md"},        // a plain item past its menu's first
      {"Edit", "Find", "Find Next"},              // back up, in a menu that was open
      {"Edit", "Find", "Options", "Scope"},       // an item that opens a submenu itself
  };
  auto app = ts::startSampleApp();
  auto service = engine();
  live([&] { return service->getMenuBar(requestFor(app.pid())); });
  for (const auto& target : targets) {
    const IndexPath path = indexPathOf(entryTitled(target));
    live([&] { return service->reveal(app.pid(), path); });
    std::vector<LevelOnScreen> expected(target.size(), {.active = true, .popupShowing = true});
    // A plain item has no submenu; an item with one shows it.
    expected.back().popupShowing = !sample::childIndices(entryTitled(target)).empty();
    EXPECT_EQ(onScreen(app.pid(), target), expected) << sample::displayTitle(target.back());
    // The menus stay open: held for a while, not a pause before a look.
    EXPECT_TRUE(
        ts::holdsFor([&] { return onScreen(app.pid(), target) == expected; }, 400ms, {}, 50ms))
        << "a moment later: " << sample::displayTitle(target.back());
  }
  // Revealing presses nothing.
  EXPECT_TRUE(ts::holdsFor([&] { return ts::readPressRecord(app.pressLog()).empty(); }, 300ms));
}

TEST(MenuBarDesktop, AFrozenTargetTimesOut) {
  auto app = ts::startSampleApp();
  MenuBarServiceParameters quick;
  quick.menuBarRetryTimeout = 1s;
  auto client = std::make_shared<Ulmora::AXClientLive>();
  auto service = MenuBarService::make(client, quick);
  live([&] { return service->getMenuBar(requestFor(app.pid())); });

  ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
  client->setMessagingTimeout(client->application(app.pid()), 0.3f);
  const auto start = std::chrono::steady_clock::now();
  try {
    live([&] { return service->getMenuBar(requestFor(app.pid())); });
    ADD_FAILURE() << "a stopped application answered";
  } catch (const MenuBarError& error) {
    EXPECT_EQ(error.value, MenuBarError::timedOut);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ::kill(app.pid(), SIGCONT);
  client->setMessagingTimeout(client->application(app.pid()), 0);
}

const MenuItem* titled(const std::vector<MenuItem>& items, const std::string& title) {
  for (const MenuItem& item : items) {
    if (item.title == title) return &item;
    if (const MenuItem* below = titled(item.children, title)) return below;
  }
  return nullptr;
}

// A press into an application that stops answering holds up no other application's read: while
// the press of Leaf 30 (thirty submenus down) waits for the stopped GTK sample, the Qt sample's
// menu bar is read in full. The press itself ends as busy within its one timeout, and the sample,
// running again, closes what the press opened.
TEST(MenuBarDesktop, AReadOfAnotherApplicationCompletesWhileAPressWaitsForAStoppedOne) {
  ts::LaunchOptions options;
  options.arguments = {"--deep-menu", "30"};
  auto gtk = ts::startSampleAppGtk(options);
  auto qt = ts::startSampleApp();
  MainThread mainThread;  // the press and the read wait on two threads
  auto client = MenuBarServiceClient::forService(engine());
  const auto items = live([&] { return client.getMenuBar(requestFor(gtk.pid())); }).items;
  const MenuItem* leaf = titled(items, "Leaf 30");
  ASSERT_NE(leaf, nullptr);
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const std::size_t before = ts::popupsShown(*x);

  std::atomic<bool> pressEnded = false;
  std::optional<MenuBarError> pressError;
  std::chrono::steady_clock::time_point pressEndedAt;
  std::jthread press([&, path = leaf->id] {
    try {
      live([&] { return client.click(gtk.pid(), path, platform::SharedPressSession::none()); });
    } catch (const MenuBarError& error) {
      pressError = error;
    }
    pressEndedAt = std::chrono::steady_clock::now();
    pressEnded = true;
  });
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{gtk.pid()};
  const bool opened = ts::waitUntil([&] { return ts::popupsShown(*x) > before; }, 30s, 5ms);
  ASSERT_EQ(::kill(gtk.pid(), SIGSTOP), 0);
  const auto stoppedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(opened) << "the press opened no menu";

  const auto read = live([&] { return client.getMenuBar(requestFor(qt.pid())); }).items;
  const bool readWhilePressing = !pressEnded;
  const auto readMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - stoppedAt)
                          .count();
  EXPECT_EQ(read.size(), sample::childIndices(-1).size());
  EXPECT_TRUE(readWhilePressing) << "the read ended " << readMs
                                 << " ms after the stop, after the press";
  std::fprintf(stderr, "note: the read ended %lld ms after the stop\n",
               static_cast<long long>(readMs));
  press.join();
  ASSERT_TRUE(pressError);
  EXPECT_EQ(pressError->value, MenuBarError::timedOut) << pressError->name();
  EXPECT_LT(pressEndedAt - stoppedAt, platform::ax::kAXDefaultMessagingTimeout * 2);

  ::kill(gtk.pid(), SIGCONT);
  std::size_t popups = 0;
  EXPECT_TRUE(ts::waitUntil([&] { return (popups = ts::popupsShown(*x)) == before; }, 15s))
      << popups - before << " menus stay open after the application runs again";
  const std::string held = ts::waitUntilInputIsFree(*x, 5s);
  EXPECT_EQ(held, "") << "still held";
  EXPECT_TRUE(ts::readPressRecord(gtk.pressLog()).empty());
}

// An application that stops before its press's first call (while the keyboard comes back to it
// after Return) holds up no other application's read either: the checks just before the press
// and the press itself wait on it over the press's own connection. GTK's press and Qt's alike.
TEST(MenuBarDesktop, AReadOfAnotherApplicationCompletesWhileAPressWaitsForOneStoppedBeforeIt) {
  for (const bool gtkPressed : {true, false}) {
    SCOPED_TRACE(gtkPressed ? "GTK pressed, Qt read" : "Qt pressed, GTK read");
    auto pressedApp = gtkPressed ? ts::startSampleAppGtk() : ts::startSampleApp();
    auto readApp = gtkPressed ? ts::startSampleApp() : ts::startSampleAppGtk();
    MainThread mainThread;  // the press and the read wait on two threads
    auto client = MenuBarServiceClient::forService(engine());
    const auto items = live([&] { return client.getMenuBar(requestFor(pressedApp.pid())); }).items;
    const MenuItem* save = titled(items, "Save");
    ASSERT_NE(save, nullptr);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pressedApp.pid()};
    ASSERT_EQ(::kill(pressedApp.pid(), SIGSTOP), 0);

    std::atomic<bool> pressEnded = false;
    std::optional<MenuBarError> pressError;
    std::jthread press([&, path = save->id] {
      try {
        live([&] {
          return client.click(pressedApp.pid(), path, platform::SharedPressSession::none());
        });
      } catch (const MenuBarError& error) {
        pressError = error;
      }
      pressEnded = true;
    });
    // The press's first call waits for the stopped application.
    ASSERT_TRUE(
        ts::waitUntil([] { return platform::ax::applicationsSilentSince().has_value(); }, 30s))
        << "the press called nothing";
    const auto read = live([&] { return client.getMenuBar(requestFor(readApp.pid())); }).items;
    const bool readWhilePressing = !pressEnded;
    EXPECT_FALSE(read.empty());
    EXPECT_TRUE(readWhilePressing) << "the read waited for the press";
    press.join();
    ASSERT_TRUE(pressError);
    EXPECT_EQ(pressError->value, MenuBarError::timedOut) << pressError->name();
    ::kill(pressedApp.pid(), SIGCONT);
    EXPECT_TRUE(ts::readPressRecord(pressedApp.pressLog()).empty());
  }
}

// Qt answers DoAction only once the item's handler returned, and a handler that runs a modal
// dialog keeps the answer for the dialog's life. That wait is the press's own: nothing of the
// press goes over the shared connection, whose reads go on meanwhile.
TEST(MenuBarDesktop, AQtPressThatOpensAModalDialogSendsNothingOverTheSharedConnection) {
  auto app = ts::startSampleApp();
  auto service = engine();
  auto request = requestFor(app.pid());
  request.listensForChanges = false;  // nothing registers or drops events meanwhile
  live([&] { return service->getMenuBar(request); });
  const IndexPath preferences = indexPathOf(entryTitled({"Tools", "Preferences\u2026"}));
  const auto before = platform::ax::backendStatistics().messagesSent;
  live(
      [&] { return service->click(app.pid(), preferences, platform::SharedPressSession::none()); });
  EXPECT_EQ(platform::ax::backendStatistics().messagesSent - before, 0u);
  EXPECT_EQ(ts::waitForPressRecord(app.pressLog(), 1, 10s),
            (std::vector<std::string>{"Tools > Preferences\u2026"}));
}

TEST(MenuBarDesktop, ATargetThatQuitsMidWalkEndsTheFetchCleanly) {
  for (auto delay : {0ms, 5ms, 20ms, 60ms}) {
    auto app = ts::startSampleApp();
    auto service = engine();
    std::thread killer([&] {
      // The moment of the kill is what the table varies.
      std::this_thread::sleep_for(delay);
      ::kill(app.pid(), SIGKILL);
    });
    try {
      const auto items = live([&] { return service->getMenuBar(requestFor(app.pid())); }).items;
      EXPECT_FALSE(items.empty());
    } catch (const MenuBarError& error) {
      EXPECT_TRUE(error.value == MenuBarError::invalidMenuBar ||
                  error.value == MenuBarError::timedOut)
          << error.name();
    } catch (const UnreachableAppError& error) {
      EXPECT_EQ(error.reason, UnreachableAppError::Reason::quit) << error.what();
    }
    killer.join();
  }
}

TEST(MenuBarDesktop, ACancelledFetchLeavesTheCacheUntouched) {
  auto app = ts::startSampleApp();
  auto service = engine();
  live([&] { return service->getMenuBar(requestFor(app.pid())); });
  auto cacheNow = [&] {
    return live([&]() -> platform::Task<std::size_t> {
      co_await platform::resumeOnMain();
      co_return service->cachedElements(app.pid())->size();
    });
  };
  const std::size_t before = cacheNow();
  // A fetch with a rule that would shrink the cache, cancelled as it starts.
  auto cancelled = [&]() -> platform::Task<void> {
    auto handle = platform::spawn(service->getMenuBar(requestFor(app.pid(), {"depth == 0"})),
                                  platform::backgroundExecutor());
    handle.cancel();
    co_await handle;
  };
  EXPECT_THROW(live(cancelled), platform::CancellationError);
  EXPECT_EQ(cacheNow(), before);
}

// A short-lived reader prepares the connection (and reads the desktop's applications ahead)
// while it looks for its target: an application that registers after that is still found.
TEST(MenuBarDesktop, AnApplicationThatRegistersAfterThePreparedConnectionIsRead) {
  platform::ax::prepareConnection();
  platform::ax::backendStatistics();    // runs on the backend thread after the prepared reads
  auto app = ts::startSampleApp();      // returns once the sample is on the desktop
  MenuBarServiceParameters oneAttempt;  // no retry to hide a stale list
  oneAttempt.menuBarRetryTimeout = std::chrono::milliseconds(1);
  auto service = engine(oneAttempt);
  const auto items = live([&] { return service->getMenuBar(requestFor(app.pid())); }).items;
  EXPECT_EQ(items.size(), sample::childIndices(-1).size());
}

// A cap that the sample's menu bar passes: what was read up to it is kept, and the read says it
// was cut; the whole read says nothing.
TEST(MenuBarDesktop, ASmallEntryCapKeepsWhatWasReadAndSaysSo) {
  auto app = ts::startSampleApp();
  MenuBarServiceParameters small;
  small.maxEntries = 3;  // the first menu-bar entry and two entries of its menu
  auto capped = engine(small);
  const auto cut = live([&] { return capped->getMenuBar(requestFor(app.pid())); });
  auto service = engine();
  const auto whole = live([&] { return service->getMenuBar(requestFor(app.pid())); });

  EXPECT_EQ(whole.cut, std::nullopt);
  ASSERT_EQ(cut.items.size(), 1u);
  ASSERT_FALSE(whole.items.empty());
  EXPECT_EQ(cut.items[0].title, whole.items[0].title);
  const auto& read = cut.items[0].children;
  ASSERT_EQ(read.size(), 3u);  // two read, then the one the cap left unread
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read[i].title, whole.items[0].children.at(i).title);
  // The notice counts the items of those two that `list` prints, not the three entries.
  const auto listed = static_cast<std::size_t>(std::count_if(
      read.begin(), read.begin() + 2, [](const MenuItem& item) { return isListedItem(item); }));
  EXPECT_EQ(cut.cut, (MenuBarCut{MenuBarCut::Cap::entries, 3, listed}));
  EXPECT_EQ(read[2].validity,
            MenuItem::Validity::invalid(MenuItem::Validity::Reason::nonCriticalError));
}

// With GTK's critical warnings fatal, as while a GTK application is being debugged: asking an
// object for what it does not have (a menu bar's actions) would end mousepad.
TEST(MenuBarDesktop, ReadsMousepad) {
  ts::LaunchOptions options;
  options.environment = {{"G_DEBUG", "fatal-criticals"}};
  auto app = ts::startMousepad(options);
  auto service = engine();
  const auto items = live([&] {
                       return service->getMenuBar({app.pid(), "org.xfce.mousepad", "Mousepad", {}});
                     }).items;
  std::size_t count = 0;
  for (const auto& top : items) count += 1 + Branchwise::flattenedPointers(top).size();
  EXPECT_GT(count, 200u);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].title, "File");
  EXPECT_EQ(items[0].url, "menubar://org.xfce.mousepad/File");
  bool sawNewWindow = false;
  for (const auto* node : Branchwise::flattenedPointers(items[0]))
    if (node->commandLabel == "\u2303N") sawNewWindow = true;
  EXPECT_TRUE(sawNewWindow);
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace MenuBarService
