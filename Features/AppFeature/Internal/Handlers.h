#pragma once

// The handlers of the root update function. Each runs on the main executor inside the update,
// changes the state in place and returns the effect it needs (if any).

#include <chrono>
#include <optional>
#include <unordered_set>

#include "Features/AppFeature/AppFeature.h"
#include "Features/Global/OutlineUpdate.h"

namespace Tavrel::app {

using State = AppFeature::State;
using Action = AppFeature::Action;
using Effect = platform::Effect<Action>;
using PID = AppFeature::PID;
using IDSet = std::unordered_set<OutlineItem::ID>;

// Launch.
Effect onDidFinishLaunching(State& state);

// Sessions and the target application.
// `readsMenus` false: a showing's own read follows at once.
Effect onMenuBarOwnerChanged(State& state, const std::optional<RunningApplication>& application,
                             bool readsMenus = true);
// The watcher's word of a new owner: taken at once while the panel is hidden, kept for its
// hiding while it is up (State::ownerNamedWhileShown).
Effect onMenuBarOwnerNamed(State& state, const std::optional<RunningApplication>& application);
// Whether the person set `application` to keep the hot key for itself.
bool isExcluded(const State& state, const std::optional<RunningApplication>& application);
// The list of applications that keep the hot key changed: the target's exclusion is followed at
// once, not from the next owner change.
Effect onExcludedAppsChanged(const State& state);
Effect onRunningApplicationTerminated(State& state, const RunningApplication& application);
// A folder limit met for the first time in the process is said in a notification.
Effect onScriptsChanged(State& state, UserScriptService::ScriptMap items,
                        const std::vector<UserScriptService::ScriptFolderLimit>& limits);
void saveSession(State& state, std::chrono::system_clock::time_point now);
Effect restoreSession(State& state, bool fetch);

// The menu-bar fetch.
Effect fetchMenuBar(const State& state, const RunningApplication& application);
Effect onMenuBarFetchFinished(State& state, PID pid, AppSession::SharedMenuBarResult result);

// The rows.
void buildAppTree(State& state, PID pid);
void renderOutline(State& state, bool keepSelection, const IDSet& expandedItems,
                   std::optional<OutlineAnimation> animation);
// The common re-render: the selection kept, the outline's expansion, no animation.
void rerender(State& state);
// A selection that rests on the first selectable row, where rendering puts it, is let go, so that
// the next rendering puts it on the row that is first then. For rows that change under the panel
// (the scripts, a read of the menus): Return runs the row shown first, and a selection the person
// moved stays on its row.
void letSelectionFollowTheFirstRow(State& state);

// The search field, activation and rows.
Effect onSearchFieldAction(State& state, const SearchFieldFeature::Action& action);
Effect onActivation(State& state);
// The hot key's showing: over the application in front when the key went down.
Effect onHotKeyActivation(State& state);
Effect onDeactivation(State& state);
Effect onClick(State& state, bool reveal);
void descendIntoSelection(State& state, const OutlineItem& item);
void clearScope(State& state);
// The press's end: the visit of the item that ran, and a showing asked for meanwhile.
Effect onPressEnded(State& state, const AppFeature::PressEnded& ended);
Effect onClickResult(const AppError& error, bool itemRan);

// Theme.
void propagateTheme(const TavrelSettings::Theme& theme, State& state);

// The refusal of a command: the system beep, at once, with no state change.
void beep();

}  // namespace Tavrel::app
