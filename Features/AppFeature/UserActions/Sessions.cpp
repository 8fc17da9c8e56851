// The target application and its sessions: owner changes, terminations, script changes, and the
// search state saved into a session and restored from it; the menu-bar fetch and its outcome.

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/AppFeature/Util/ItemTree.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Platform/Concurrency/MemoryTrim.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"

namespace Tavrel::app {
namespace {

// A session saved at most this long ago is reopened as it was left.
inline constexpr std::chrono::duration<double> kSessionRestoreInterval{60.0};
inline constexpr const char* kScriptsFolderNotificationIdentifier =
    "com.quenmoss.Tavrel.scriptsFolder";

const platform::Logger& sessionsLog() {
  static const platform::Logger log(platform::logs::application);
  return log;
}

bool isSuccess(const AppSession::SharedMenuBarResult& result) {
  return result && std::holds_alternative<MenuBarService::MenuBar>(*result);
}

// The panel's target quit under it: `application`, the one in front now, takes its place at once
// (none: the panel has no target until one comes to the front, onMenuBarOwnerNamed).
Effect takeFrontApplication(State& state, const std::optional<RunningApplication>& application) {
  // The query is the person's, typed for the panel: it stays, searching the new target's rows.
  const std::string query = state.searchField.query;
  state.ownerNamedWhileShown.reset();
  state.targetQuitWhileShown = !application;
  Effect changed = onMenuBarOwnerChanged(state, application);
  state.searchField.query = query;
  // The keyboard is the search field's again, if Tab took it to the general menu button under the
  // overlay; the query comes back as typed, not selected, so the next key adds to it.
  state.searchField.shouldFocus = application.has_value();
  rerender(state);
  return changed;
}

// The hot key is let go over an application that keeps it for itself, and taken again elsewhere.
Effect followExclusion(bool excluded) {
  return Effect::run([excluded](platform::Send<Action>) -> platform::Task<void> {
    const auto client = platform::dependency<QuorKit::HotKeyManagerClient>();
    if (excluded) {
      client.stop();
    } else {
      client.start();
    }
    co_return;
  });
}

}  // namespace

void saveSession(State& state, std::chrono::system_clock::time_point now) {
  AppSession* session = state.lookUpSession(state.targetPID());
  if (session == nullptr) return;
  session->scope = state.scope;
  session->query = state.searchField.query;
  session->selectionID = state.outline.selection;
  session->expandedItemIDs = state.outline.expandedItems;
  session->saveDate = now;
}

Effect restoreSession(State& state, bool fetch) {
  const auto now = platform::dependency<platform::DateGenerator>().now();
  AppSession* session = state.lookUpSession(state.targetPID());
  // In seconds as doubles: a never-saved session carries the earliest representable instant,
  // and subtracting that in integer ticks would overflow.
  using Seconds = std::chrono::duration<double>;
  const Seconds elapsed =
      session ? Seconds(now.time_since_epoch()) - Seconds(session->saveDate.time_since_epoch())
              : Seconds(0);
  const bool reset = elapsed > kSessionRestoreInterval || state.clearSearchStateImmediately.get();
  if (session) session->isFetching = fetch;
  if (reset || session == nullptr) {
    state.scope = AppSession::Scope::root();
    state.searchField.query.clear();
    state.outline.selection.reset();
    state.outline.expandedItems.clear();
  } else {
    state.scope = session->scope;
    state.searchField.query = session->query;
    state.outline.selection = session->selectionID;
    state.outline.expandedItems = session->expandedItemIDs;
  }
  rerender(state);
  if (fetch && state.targetApp) return fetchMenuBar(state, *state.targetApp);
  return Effect::none();
}

bool isExcluded(const State& state, const std::optional<RunningApplication>& application) {
  if (!application || !application->bundleIdentifier) return false;
  const auto excludedApps = state.globalShortcutExcludedApps.get();
  return std::find(excludedApps.begin(), excludedApps.end(), *application->bundleIdentifier) !=
         excludedApps.end();
}

Effect onMenuBarOwnerChanged(State& state, const std::optional<RunningApplication>& application,
                             bool readsMenus) {
  // The hot key may have made the owner the target already, ahead of the watcher's word
  // (onHotKeyActivation): its session and its read go on as they are.
  if (application && state.targetApp &&
      application->processIdentifier == state.targetApp->processIdentifier) {
    state.targetApp = application;
    return Effect::none();
  }
  const bool excluded = isExcluded(state, application);
  saveSession(state, platform::dependency<platform::DateGenerator>().now());
  // The application left behind may not be answering (stopped, hung): a read of it still going
  // would keep the accessibility thread waiting on it while the new owner's read waits behind.
  // Nobody looks at its rows now, and it is read anew when it comes back.
  Effect leftBehind = Effect::none();
  if (AppSession* previous = state.lookUpSession(state.targetPID());
      previous != nullptr && previous->isFetching) {
    previous->isFetching = false;
    leftBehind = Effect::cancel(AppFeature::menuBarFetchID(*state.targetPID()));
  }
  state.targetApp = application;
  state.returnAwaitsFetch = false;
  state.searchField.appInfo =
      application
          ? SearchFieldFeature::State::AppInfo{application->localizedName, application->bundleURL}
          : SearchFieldFeature::State::AppInfo{};
  bool fetch = false;
  if (application) {
    auto [it, inserted] = state.sessions.try_emplace(
        application->processIdentifier, AppSession::make(application->bundleIdentifier));
    if (application->bundleIdentifier) it->second.bundleID = application->bundleIdentifier;
    // Read on arrival, so that the first showing over it has its rows at once; with the panel
    // hidden the read listens to nothing (fetchMenuBar).
    fetch = readsMenus && !isSuccess(it->second.menuBarResult);
  }
  if (platform::Logger::debugEnabled()) {
    sessionsLog().debug("menu-bar owner: " +
                        (application ? std::to_string(application->processIdentifier) + " " +
                                           application->bundleIdentifier.value_or("")
                                     : std::string("none")) +
                        (excluded ? " (excluded: the hot key is let go)" : ""));
  }
  Effect restore = restoreSession(state, fetch);
  return Effect::merge(std::move(leftBehind), followExclusion(excluded), std::move(restore));
}

Effect onExcludedAppsChanged(const State& state) {
  return followExclusion(isExcluded(state, state.targetApp));
}

Effect onMenuBarOwnerNamed(State& state, const std::optional<RunningApplication>& application) {
  const bool ofTarget = application && state.targetApp &&
                        application->processIdentifier == state.targetApp->processIdentifier;
  if (!state.window.isVisible || ofTarget) {
    state.ownerNamedWhileShown.reset();
    return onMenuBarOwnerChanged(state, application);
  }
  // The panel's application quit under it with nothing in front yet: the one that comes to the
  // front now takes its place.
  if (state.targetQuitWhileShown && application) return takeFrontApplication(state, application);
  // The window manager gave the front to a window that mapped on its own (the panel takes the
  // keyboard back from it): a Return now still presses in the application the panel was opened
  // over, and the query typed for it stays.
  state.ownerNamedWhileShown = State::NamedOwner{application};
  return Effect::none();
}

Effect onRunningApplicationTerminated(State& state, const RunningApplication& application) {
  const PID pid = application.processIdentifier;
  state.sessions.erase(pid);
  // An owner named while the panel was up that has quit since is no target for its hiding.
  if (state.ownerNamedWhileShown && state.ownerNamedWhileShown->application &&
      state.ownerNamedWhileShown->application->processIdentifier == pid)
    state.ownerNamedWhileShown.reset();
  auto cleanUp = Effect::merge(Effect::cancel(AppFeature::menuBarFetchID(pid)),
                               Effect::run([pid](platform::Send<Action>) -> platform::Task<void> {
                                 const auto menuBar =
                                     platform::dependency<MenuBarService::MenuBarServiceClient>();
                                 co_await menuBar.invalidateCache(pid);
                                 // The scores remembered for its titles would hold them (a
                                 // search over 20,648 titles of 1 KiB kept 44 MiB).
                                 platform::dependency<QuorKit::FzyJSClient>().clearCache();
                                 // Its rows and the engine's elements are freed now, into glibc's
                                 // arenas, which keep them until trimmed.
                                 platform::trimFreedMemoryAfter(std::chrono::seconds(2));
                               }));
  // A target that quits without another application taking the menu bar would leave its rows on
  // screen, every Return failing and every showing of the panel reading a dead process: with the
  // panel hidden it is an owner change to no application.
  if (state.targetPID() != pid) return cleanUp;
  if (!state.window.isVisible) {
    return Effect::merge(std::move(cleanUp), onMenuBarOwnerChanged(state, std::nullopt));
  }
  // With the panel up, the application in front now is its target, as if the hot key had been
  // typed over it: the one the watcher named meanwhile, else the workspace's owner now.
  std::optional<RunningApplication> front;
  if (state.ownerNamedWhileShown) {
    front = state.ownerNamedWhileShown->application;
  } else if (const auto owner =
                 platform::dependency<QuorKit::NSWorkspaceClient>().menuBarOwningApplication();
             owner && owner->processIdentifier() != pid) {
    front = RunningApplication::init(*owner);
  }
  return Effect::merge(std::move(cleanUp), takeFrontApplication(state, front));
}

Effect onScriptsChanged(State& state, UserScriptService::ScriptMap items,
                        const std::vector<UserScriptService::ScriptFolderLimit>& limits) {
  // A session whose scripts stayed as they were keeps its tree: a menu of 30,000 items need not
  // be built again for each script added to another application's folder.
  const auto scriptsOf = [](const UserScriptService::ScriptMap& map,
                            const std::optional<std::string>& bundleID) {
    static const std::vector<UserScriptService::UserScript> none;
    if (!bundleID) return &none;
    const auto it = map.find(*bundleID);
    return it == map.end() ? &none : &it->second;
  };
  std::vector<AppSession*> changed;
  for (auto& [pid, session] : state.sessions) {
    if (*scriptsOf(items, session.bundleID) !=
        *scriptsOf(state.scriptsByBundleID, session.bundleID))
      changed.push_back(&session);
  }
  state.scriptsByBundleID = std::move(items);
  for (AppSession* session : changed) Tavrel::buildAppTree(*session, state.scriptsByBundleID);
  letSelectionFollowTheFirstRow(state);
  rerender(state);
  if (limits.empty() || std::exchange(state.toldScriptsFolderLimit, true)) return Effect::none();
  // The service has logged it; without a word here scripts would be missing with no reason given.
  return Effect::run([limit = limits.front()](platform::Send<Action>) -> platform::Task<void> {
    const auto notifications = platform::dependency<QuorKit::UserNotificationCenterClient>();
    const QuorKit::UNAuthorizationOptions options{QuorKit::UNAuthorizationOptions::alert};
    const QuorKit::UNNotificationRequest request{kScriptsFolderNotificationIdentifier,
                                                 {limit.title(), "", limit.message()}};
    try {
      co_await notifications.requestAuthorization(options);
      co_await notifications.add(request);
    } catch (const std::exception&) {
      // Shown nowhere: the service's log line is what remains.
    }
  });
}

void buildAppTree(State& state, PID pid) {
  if (AppSession* session = state.lookUpSession(pid)) {
    Tavrel::buildAppTree(*session, state.scriptsByBundleID);
  }
}

Effect fetchMenuBar(const State& state, const RunningApplication& application) {
  const PID pid = application.processIdentifier;
  MenuBarService::MenuBarServiceFetchRequest request;
  request.pid = pid;
  request.bundleIdentifier = application.bundleIdentifier;
  request.appName = application.localizedName;
  request.predicates = TavrelSettings::applicableRulePredicates(state.menuBarRules.get());
  // Change events only serve the reads that follow one for a panel on screen; while anyone
  // listens, GTK applications run with G_DEBUG=fatal-criticals abort on some of their own changes.
  request.listensForChanges = state.window.isVisible;
  return Effect::run([request](platform::Send<Action> send) -> platform::Task<void> {
           AppSession::MenuBarResult result =
               AppError::menuBar(MenuBarService::MenuBarError::unknown);
           try {
             const auto menuBar = platform::dependency<MenuBarService::MenuBarServiceClient>();
             result = co_await menuBar.getMenuBar(request);
           } catch (...) {
             platform::unlessCancelled([&result](const std::exception_ptr& error) {
               try {
                 std::rethrow_exception(error);
               } catch (const MenuBarService::MenuBarError& e) {
                 sessionsLog().notice(e.what());
                 result = AppError::menuBar(e);
               } catch (const MenuBarService::UnreachableAppError& e) {
                 // The engine's diagnosis says what to do (switch the toolkit's accessibility
                 // on).
                 sessionsLog().notice(e.what());
                 result = AppError::init(e);
               } catch (const std::exception& e) {
                 sessionsLog().notice(e.what());
               } catch (...) {
                 sessionsLog().notice("An unknown error has occurred.");
               }
             });
           }
           send(AppFeature::MenuBarFetchEnded{request.pid, std::move(result)});
         })
      .cancellable(AppFeature::menuBarFetchID(pid), /*cancelInFlight=*/true)
      // The application answers while the panel's window is shown and painted.
      .startedAtOnce();
}

Effect onMenuBarFetchFinished(State& state, PID pid, AppSession::SharedMenuBarResult result) {
  AppSession* session = state.lookUpSession(pid);
  if (session == nullptr) return Effect::none();
  const bool isTarget = state.targetPID() == pid;
  // The selected row's identity before the read: a new read can put another item under the same
  // index path, and Return must never press an item the user did not see selected.
  std::optional<std::optional<std::string>> selectedURL;
  if (isTarget && state.outline.selection) {
    if (const auto* row = state.findOutlineItem(*state.outline.selection)) selectedURL = row->url;
  }

  session->isFetching = false;
  session->menuBarResult = std::move(result);
  if (platform::Logger::debugEnabled()) {
    sessionsLog().debug("menus of " + std::to_string(pid) +
                        (isSuccess(session->menuBarResult) ? " read" : " not read") +
                        (state.window.isVisible ? "" : " (panel hidden)"));
  }
  Tavrel::buildAppTree(*session, state.scriptsByBundleID);
  if (const OutlineItem::ID* scoped = session->scope.scopedItemID()) {
    if (state.findOutlineItem(*scoped, pid) == nullptr) session->scope = AppSession::Scope::root();
  }
  if (!isTarget) return Effect::none();

  if (const OutlineItem::ID* scoped = state.scope.scopedItemID()) {
    if (state.findOutlineItem(*scoped) == nullptr) {
      state.returnAwaitsFetch = false;
      clearScope(state);
      return Effect::none();
    }
  }
  if (selectedURL) {
    const auto* row = state.findOutlineItem(*state.outline.selection);
    if (row == nullptr || row->url != *selectedURL) state.outline.selection.reset();
  }
  letSelectionFollowTheFirstRow(state);
  IDSet expanded;
  for (const auto& id : state.outline.expandedItems) {
    if (state.findOutlineItem(id) != nullptr) expanded.insert(id);
  }
  renderOutline(state, true, expanded, std::nullopt);
  if (!std::exchange(state.returnAwaitsFetch, false)) return Effect::none();
  return onClick(state, false);
}

}  // namespace Tavrel::app
