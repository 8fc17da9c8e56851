#include "Features/AppFeature/Tests/AppWorld.h"

#include <stdlib.h>

#include <QStandardPaths>
#include <utility>

#include "QuorKit/Dependencies/KeyboardHandOffClient.h"

namespace Tavrel {

// Prints a summary instead of the whole state: rows and sessions appear as counts, a selection
// only as "set" or "-", and a missing target as "-". Two states that differ only in a row's title
// therefore print the same text.
void PrintTo(const AppFeature::State& s, std::ostream* os) {
  *os << "{target " << (s.targetApp ? std::to_string(s.targetApp->processIdentifier) : "-")
      << ", visible " << s.window.isVisible << ", query \"" << s.searchField.query << "\", scope "
      << (s.scope.isRoot() ? "root" : "scoped") << ", sessions " << s.sessions.size()
      << ", selection " << (s.outline.selection ? "set" : "-") << ", rows "
      << s.outline.update.items.size() << ", count " << s.outline.itemCount << ", presses "
      << s.pressesUnderWay << ", shows after " << s.showsAfterPress << "}";
}

void PrintTo(const AppFeature::Action& action, std::ostream* os) {
  // Looked up by the action's index, so the order here must follow the order of the action's
  // alternatives: index 0 prints "didFinishLaunching" and index 13 prints "window". An alternative
  // added in the middle needs its name at the same place, or every later action prints under a
  // wrong name.
  static const char* const names[] = {"didFinishLaunching",
                                      "didTerminate",
                                      "activate",
                                      "toggle",
                                      "revealMenuItemClicked",
                                      "browsingModeChanged",
                                      "menuBarOwnerChanged",
                                      "runningApplicationTerminated",
                                      "scriptsChanged",
                                      "appearanceChanged",
                                      "propagateThemeChanges",
                                      "themeStorageChanged",
                                      "menuBarFetchEnded",
                                      "window",
                                      "mainView",
                                      "searchField",
                                      "outline",
                                      "browsingModeSelector",
                                      "listItemClickResult",
                                      "pressEnded"};
  *os << names[action.index()];
}

namespace testing {
namespace {

// Each test runs with its own configuration and data folders and an offscreen GUI (the rows
// are measured in the system font).
class AppFeatureEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char pattern[] = "/tmp/tavrel-app-tests-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    // Qt picks its platform plugin while the application object is constructed, so this has to be
    // set before app_ is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static and outlast this function.
    static int argc = 1;
    static char name[] = "AppFeatureTests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override {
    // The application goes first, while its configuration and data folders still exist.
    app_.reset();
    std::error_code ignored;
    // The overload with an error code does not throw on a file-system error, so a folder that
    // can't be removed does not fail the run.
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<QGuiApplication> app_;
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new AppFeatureEnvironment());

// Answers a menu read from world->menus. The request is taken by value so that the coroutine keeps
// its own copy while it is suspended.
platform::Task<MenuBarService::MenuBar> fetchFrom(
    World* world, MenuBarService::MenuBarServiceFetchRequest request) {
  // Recorded before the delay, so a read that is cancelled while waiting counts in both fetches
  // and cancelledFetches.
  world->fetches.push_back(request);
  if (world->fetchDelay.count() > 0) {
    try {
      co_await world->clock->sleep(world->fetchDelay);
    } catch (const platform::CancellationError&) {
      ++world->cancelledFetches;
      // Passed on after counting, so that the caller still sees a cancellation and not a result.
      throw;
    }
  }
  // Looked up only after the delay, so a test can change the menus while a read is waiting. A pid
  // without an entry fails with invalidMenuBar.
  auto it = world->menus.find(request.pid);
  if (it == world->menus.end()) throw MenuBarError(MenuBarError::invalidMenuBar);
  if (const auto* error = std::get_if<AppError>(&it->second)) {
    if (const auto* engine = error->menuBarError()) throw *engine;  // as the engine throws it
    throw *error;
  }
  co_return std::get<MenuBarService::MenuBar>(it->second);
}

// Serves both clicks and reveals. The call is recorded before the delay and before any failure, so
// a press that fails or is cancelled still shows in targetEvents and in its own list.
platform::Task<void> press(World* world, pid_t pid, IndexPath path, bool reveal) {
  world->targetEvents.push_back(reveal ? "reveal" : "press");
  (reveal ? world->reveals : world->clicks).emplace_back(pid, path);
  if (world->pressDelay.count() > 0) co_await world->clock->sleep(world->pressDelay);
  // Checked before pressFailure: with both set, the press ends as cancelled.
  if (world->pressCancelled) throw platform::CancellationError();
  if (world->pressFailure) throw *world->pressFailure;
  co_return;
}

// Records how the press's owner ends it.
class RecordedPressSession final : public platform::PressSession {
 public:
  explicit RecordedPressSession(World* world) : world_(world) {
    world_->pressHolds.push_back("held");
  }
  // A session dropped without an explicit end is recorded as cancelled. After an explicit end this
  // adds nothing, because end() acts only once.
  ~RecordedPressSession() override { end(platform::PressOutcome::cancelled); }
  bool holdsKeys() const override { return true; }
  bool type(const std::vector<platform::Keystroke>&) override {
    world_->pressHolds.emplace_back("typed");
    return true;
  }
  // The target has the keyboard as soon as it is asked for it, unless the test answers.
  void whenKeyboardBack(std::function<void(bool)> answer) override {
    if (world_->keyboardBackAtOnce) {
      answer(true);
    } else {
      // Kept until the test calls it. A second request before then replaces the first answer.
      world_->keyboardBack = std::move(answer);
    }
  }
  void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
  std::size_t end(platform::PressOutcome outcome) override {
    // Only the first end is recorded and reports the withheld keys. With keysWithheld at 2, the
    // first call returns 2 and the next one returns 0.
    if (std::exchange(ended_, true)) return 0;
    world_->pressHolds.emplace_back(platform::nameOf(outcome));
    return world_->keysWithheld;
  }
  // Answers within the call itself, and reads keysWithheldLater at that moment, so a test must set
  // it beforehand.
  void whenKeysGone(std::function<void(std::size_t)> answer) override {
    ++world_->keysGoneAsked;
    answer(world_->keysWithheldLater);
  }

 private:
  World* world_;
  bool ended_ = false;
};

platform::Task<void> searchHelp(World* world, pid_t pid, std::string query) {
  world->helpSearches.emplace_back(pid, std::move(query));
  // Held as an exception_ptr, so a test can choose an exception of any type. The search has
  // already been recorded by then.
  if (world->helpSearchFailure) std::rethrow_exception(world->helpSearchFailure);
  co_return;
}

// Counts the request and answers false, so access is never granted through this client.
platform::Task<bool> requestAccess(World* world) {
  ++world->accessRequests;
  co_return false;
}

platform::Task<void> invalidate(World* world, pid_t pid) {
  world->invalidated.push_back(pid);
  co_return;
}

platform::Task<void> execute(World* world, UserScriptService::URL url) {
  world->executed.push_back(std::move(url));
  co_return;
}

platform::Task<bool> authorize() {
  co_return true;
}

// Has three outcomes, checked in this order: shown nowhere throws, a missing service answers
// ownWindow, and otherwise the request is recorded. Only the last adds to world->notifications, so
// that list stays empty in the other two cases.
platform::Task<QuorKit::NotificationShownIn> notify(World* world,
                                                    QuorKit::UNNotificationRequest request) {
  if (world->notificationsShownNowhere) {
    throw QuorKit::UserNotificationError("org.freedesktop.DBus.Error.NoReply", "no answer");
  }
  if (world->notificationServiceMissing) co_return QuorKit::NotificationShownIn::ownWindow;
  world->notifications.push_back(std::move(request));
  co_return QuorKit::NotificationShownIn::notificationService;
}

// A stream that never yields and ends when its consumer is cancelled.
template <class T, class S = platform::AsyncStream<T>>
S silentStream() {
  auto [stream, continuation] = S::makeStream();
  (void)continuation;
  // The move is needed because a structured binding is not moved implicitly on return.
  return std::move(stream);
}

platform::Task<UserScriptService::ScriptScanStream> noScriptChanges() {
  co_return silentStream<UserScriptService::ScriptScan, UserScriptService::ScriptScanStream>();
}

}  // namespace

// Leaves path and url unset, since an item doesn't know its parents' titles; editorMenus() fills
// them in. Depth is the length of the index path, so {0, 0, 2, 0} has depth 4. The pid 100 matches
// the default of editorApp().
MenuItem menuItem(IndexPath path, std::string title, MenuItem::Role role,
                  std::vector<MenuItem> children, bool valid) {
  MenuItem item;
  item.id = path;
  item.title = title;
  item.depth = static_cast<int>(path.size());
  item.pid = 100;
  item.role = role;
  item.validity = valid ? MenuItem::Validity::valid()
                        : MenuItem::Validity::invalid(MenuItem::Validity::Reason::userExcluded);
  item.children = std::move(children);
  return item;
}

// Joins the titles with "/" and escapes nothing: {"File", "Export", "PDF"} ends in
// "/File/Export/PDF". Tests use the same function for their frecency keys, so these match the URLs
// of the fixture's items.
std::string urlOf(const std::vector<std::string>& path) {
  std::string url = "menubar://org.example.Editor";
  for (const auto& component : path) url += "/" + component;
  return url;
}

MenuBarService::MenuBar editorMenus() {
  using Role = MenuItem::Role;
  // Walks a menu from the top and gives each item the titles leading to it. The lambda receives
  // itself as `self` because it can't name itself in its own body. `parents` is a copy for each
  // call, so siblings don't see each other's titles: PDF gets File, Export, PDF and HTML gets
  // File, Export, HTML.
  auto withPaths = [](MenuItem item, std::vector<std::string> parents, auto& self) -> MenuItem {
    // Every item passed through here must have a title, since the optional is read without a
    // check.
    parents.push_back(*item.title);
    item.path = parents;
    item.url = urlOf(parents);
    for (auto& child : item.children) child = self(child, parents, self);
    return item;
  };
  std::vector<MenuItem> menus = {
      menuItem({0, 0}, "File", Role::menuBarItem,
               {menuItem({0, 0, 0}, "New", Role::menuItem),
                menuItem({0, 0, 1}, "Open\u2026", Role::menuItem),
                menuItem({0, 0, 2}, "Export", Role::subMenu,
                         {menuItem({0, 0, 2, 0}, "PDF", Role::menuItem),
                          menuItem({0, 0, 2, 1}, "HTML", Role::menuItem)})}),
      menuItem({0, 1}, "Edit", Role::menuBarItem,
               {menuItem({0, 1, 0}, "Copy", Role::menuItem),
                menuItem({0, 1, 1}, "Paste", Role::menuItem),
                menuItem({0, 1, 2}, "Secret", Role::menuItem, {}, /*valid=*/false)}),
  };
  for (auto& menu : menus) menu = withPaths(menu, {}, withPaths);
  return {std::move(menus), std::nullopt};
}

RunningApplication editorApp(std::int32_t pid) {
  return RunningApplication{"Editor", "org.example.Editor", std::nullopt, pid};
}

RunningApplication otherApp(std::int32_t pid) {
  return RunningApplication{"Other", "org.example.Other", std::nullopt, pid};
}

// The returned setup captures this World by pointer. Most answers are read when a client is
// called, so a test can change a field such as frontmost or reduceMotion halfway through.
platform::DependencySetup World::dependencies() {
  return [this](platform::DependencyValues& v) {
    World* world = this;
    // The same clock that fetchFrom() and press() sleep on, so one clock drives the feature's
    // timers and the simulated delays together.
    v.set<platform::ContinuousClockKey>(clock);
    v.set<platform::DateGenerator>(platform::DateGenerator{[world] { return world->now; }});

    MenuBarService::MenuBarServiceClient menuBar;
    menuBar.getMenuBar = [world](auto request) { return fetchFrom(world, std::move(request)); };
    // The press session is ignored here: how a hold ends is recorded by the session itself, not by
    // the click.
    menuBar.click = [world](pid_t pid, IndexPath path, platform::SharedPressSession) {
      return press(world, pid, path, false);
    };
    menuBar.reveal = [world](pid_t pid, IndexPath path) { return press(world, pid, path, true); };
    menuBar.searchHelpMenu = [world](pid_t pid, std::string q) {
      return searchHelp(world, pid, std::move(q));
    };
    menuBar.requestAccess = [world](bool) { return requestAccess(world); };
    menuBar.invalidateCache = [world](pid_t pid) { return invalidate(world, pid); };
    v.set<MenuBarService::MenuBarServiceClient>(menuBar);

    QuorKit::KeyboardHandOffClient keyboard;
    keyboard.holdForPress = [world](pid_t, platform::PressClock::time_point) {
      return platform::SharedPressSession::make<RecordedPressSession>(world);
    };
    v.set<QuorKit::KeyboardHandOffClient>(keyboard);

    UserScriptService::UserScriptManagerClient scripts;
    scripts.execute = [world](UserScriptService::URL url) { return execute(world, url); };
    scripts.scripts = [] { return noScriptChanges(); };
    v.set<UserScriptService::UserScriptManagerClient>(scripts);

    // The live matcher, so the tests rank with real scores; only clearing the cache is wrapped, to
    // count it.
    auto fuzzy = QuorKit::FzyJSClient::liveValue();
    // The capture copies the live function before the assignment replaces it. Calling
    // fuzzy.clearCache inside the body instead would not reach that original.
    fuzzy.clearCache = [world, live = fuzzy.clearCache] {
      ++world->fuzzyCacheClears;
      live();
    };
    v.set<QuorKit::FzyJSClient>(fuzzy);
    QuorKit::FrecencyStoreClient frecencyStore;
    frecencyStore.score = [world](const std::string& url) {
      // Uses find and not operator[], so asking for a score doesn't add an entry to the map. A URL
      // never visited scores 0.
      auto it = world->frecency.find(url);
      return it == world->frecency.end() ? 0.0 : it->second;
    };
    frecencyStore.add = [world](const std::string& url) {
      world->visits.push_back(url);
      // Each visit adds 100, starting from 0 for a new URL: two visits give 200. visits keeps
      // both, in order.
      world->frecency[url] += 100;
    };
    v.set<QuorKit::FrecencyStoreClient>(frecencyStore);

    v.set<QuorKit::SoundClient>(QuorKit::SoundClient{[world] { ++world->beeps; }});
    QuorKit::TextSizeClient textSize;
    // Every text measures the same through this client, so sizes taken from it don't depend on the
    // installed fonts.
    textSize.size = [](QuorKit::TextSizeCache::Key) { return QuorKit::CGSize{7, 16}; };
    v.set<QuorKit::TextSizeClient>(textSize);

    // Starts from the client's test value and replaces only the members below; the rest keep what
    // testValue() gives them.
    QuorKit::HotKeyManagerClient hotKeys = QuorKit::HotKeyManagerClient::testValue();
    hotKeys.start = [world] { world->hotKeyCalls.push_back("start"); };
    hotKeys.stop = [world] { world->hotKeyCalls.push_back("stop"); };
    hotKeys.presses = [](std::int64_t) { return silentStream<QuorKit::EventType>(); };
    hotKeys.status = [world](std::int64_t) { return world->hotKeyStatus; };
    v.set<QuorKit::HotKeyManagerClient>(hotKeys);

    QuorKitPrivate::InputSourceServiceClient inputSources =
        QuorKitPrivate::InputSourceServiceClient::testValue();
    inputSources.start = [] { return silentStream<std::vector<QuorKitPrivate::InputSource>>(); };
    inputSources.activatePreferredSource = [world] { ++world->preferredSourceActivations; };
    inputSources.restorePreviousSource = [world] { ++world->previousSourceRestorations; };
    v.set<QuorKitPrivate::InputSourceServiceClient>(inputSources);

    QuorAnalytics::AnalyticsServiceClient analytics =
        QuorAnalytics::AnalyticsServiceClient::testValue();
    analytics.signal = [world](QuorAnalytics::AnalyticsEvent e) {
      if (e.isAppActivated()) ++world->activationSignals;
    };
    v.set<QuorAnalytics::AnalyticsServiceClient>(analytics);

    QuorKitPrivate::QuorAgentWindowManagerClient windows;
    windows.getTopLeftPoint = [](QuorKit::CGRect) {
      return std::optional<QuorKit::CGPoint>(QuorKit::CGPoint{40, 600});
    };
    v.set<QuorKitPrivate::QuorAgentWindowManagerClient>(windows);

    QuorKit::NSWorkspaceClient workspace;
    workspace.accessibilityDisplayShouldReduceMotion = [world] { return world->reduceMotion; };
    workspace.menuBarOwningApplication = [world] { return world->menuBarOwner; };
    workspace.frontmostApplication = [world] { return world->frontmost; };
    v.set<QuorKit::NSWorkspaceClient>(workspace);
    QuorKit::NSRunningApplicationClient applications;
    applications.initWithPID = [](pid_t pid) {
      // Makes a new object on every call, so two look-ups of one pid give different pointers.
      // Compare the pid, not the pointer.
      return std::make_shared<QuorKit::NSRunningApplication>(
          QuorKit::NSRunningApplication::Description{pid}, QuorKit::NSRunningApplication::State{});
    };
    applications.activate = [world](QuorKit::NSRunningApplicationPtr, unsigned) {
      // Goes into the same list as "press" and "reveal", which lets a test check the order, for
      // example focus before press.
      world->targetEvents.push_back("focus");
      return true;
    };
    v.set<QuorKit::NSRunningApplicationClient>(applications);

    QuorKit::UserNotificationCenterClient notifications;
    notifications.requestAuthorization = [](QuorKit::UNAuthorizationOptions) {
      return authorize();
    };
    notifications.add = [world](QuorKit::UNNotificationRequest r) { return notify(world, r); };
    v.set<QuorKit::UserNotificationCenterClient>(notifications);

    QuorKit::NSApplicationClient application;
    application.currentAppearance = [] { return QuorKit::NSAppearance{}; };
    application.currentAppearanceObservation = [] { return silentStream<std::monostate>(); };
    v.set<QuorKit::NSApplicationClient>(application);
    QuorKit::AppWatcherClient watcher;
    watcher.events = [world] {
      auto [stream, continuation] = platform::AsyncStream<QuorKit::AppWatcherEvent>::makeStream();
      // Empty until the feature first asks for events, so a test must let that happen before it
      // sends one. A later call replaces the continuation, and events then go to the newest
      // stream.
      world->appWatcher = continuation;
      return std::move(stream);
    };
    v.set<QuorKit::AppWatcherClient>(watcher);
  };
}

// Call it after stating the expected changes by hand: the fields copied here are no longer checked
// by the comparison, so a test that cares about them must look at them separately.
void takeComputedRows(State& expected, const State& actual) {
  expected.mainView.overlay = actual.mainView.overlay;
  expected.searchField.scopeLabel = actual.searchField.scopeLabel;
  auto& outline = expected.outline;
  outline.update = actual.outline.update;
  outline.fuzzyMatchQuery = actual.outline.fuzzyMatchQuery;
  outline.itemCount = actual.outline.itemCount;
  outline.selection = actual.outline.selection;
  outline.statusBarPath = actual.outline.statusBarPath;
  outline.expandedItems = actual.outline.expandedItems;
  outline.isProgressIndicatorHidden = actual.outline.isProgressIndicatorHidden;
  // Goes through the expected sessions only. A session that exists just in the actual state is not
  // added, so it still shows up as a difference, as do the session fields not copied here.
  for (auto& [pid, session] : expected.sessions) {
    if (auto it = actual.sessions.find(pid); it != actual.sessions.end()) {
      session.rootItems = it->second.rootItems;
      session.flatListIndex = it->second.flatListIndex;
    }
  }
}

// Lists the given level only and doesn't descend into children; a test passes row.children to see
// the next level.
std::vector<std::string> titles(const std::vector<OutlineItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.title);
  return out;
}

std::vector<std::string> shownTitles(const State& state) {
  return titles(state.outline.update.items);
}

Action typed(std::string text) {
  return AppFeature::SearchField{
      SearchFieldFeature::view(SearchFieldFeature::ViewAction::DidChangeText{std::move(text)})};
}

// Builds the delegate action directly, so no key event is involved. keyPressed() does the same but
// carries its event along, while typed() enters as a view action.
Action pressedReturn() {
  return AppFeature::SearchField{
      SearchFieldFeature::delegate(SearchFieldFeature::DelegateAction::DidPressReturn{})};
}

Action keyPressed(QuorKit::NSEventValue event) {
  return AppFeature::SearchField{SearchFieldFeature::delegate(
      SearchFieldFeature::DelegateAction::DidPerformKeyAction{std::move(event)})};
}

}  // namespace testing
}  // namespace Tavrel
