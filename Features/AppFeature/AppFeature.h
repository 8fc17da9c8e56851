#pragma once

// The root feature of the application: the state of the whole panel, every event that reaches
// it, and the update function that ties the child features, the sessions and the rows together.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Features/BrowsingModePickerFeature/BrowsingModePickerFeature.h"
#include "Features/Global/AppError.h"
#include "Features/Global/AppSession.h"
#include "Features/Global/BrowsingMode.h"
#include "Features/Global/OutlineItem.h"
#include "Features/Global/RunningApplication.h"
#include "Features/MainWindowFeature/MainWindowFeature.h"
#include "Features/OutlineFeature/OutlineFeature.h"
#include "Features/SearchFieldFeature/SearchFieldFeature.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Packages/UserScriptService/UserScript.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Store/Effect.h"
#include "Platform/Store/Store.h"

namespace Tavrel {

// Finds rows of one tree as AppFeature::State::findOutlineItem does. It keeps the menu rows on
// the way to the last one found: a search's entries stand grouped by menu, so most look-ups
// search only the last level. The tree must stay as it is while the finder is used.
class OutlineRowFinder {
 public:
  explicit OutlineRowFinder(const std::vector<OutlineItem>& roots) : roots_(roots) {}
  const OutlineItem* find(const OutlineItem::ID& id);

 private:
  const std::vector<OutlineItem>& roots_;
  // The menu rows of the first 2, 3, ... indexes of `known_`, which holds one index more.
  std::vector<const OutlineItem*> chain_;
  IndexPath known_;
};

struct AppFeature {
  using PID = std::int32_t;

  struct State {
    MainWindowFeature::State window;
    MainViewFeature::State mainView;
    SearchFieldFeature::State searchField;
    OutlineFeature::State outline;
    BrowsingModePickerFeature::State browsingModeSelector;
    // The live scope of the panel.
    AppSession::Scope scope = AppSession::Scope::root();
    // One session per target process, kept until the process ends.
    std::map<PID, AppSession> sessions;
    UserScriptService::ScriptMap scriptsByBundleID;
    // A scripts folder too large to list or watch whole has been said to the person: once is
    // enough for the life of the process.
    bool toldScriptsFolderLimit = false;
    // The menu-bar owning application whose menus the panel shows.
    std::optional<RunningApplication> targetApp;
    // An owner the watcher named while the panel was up, taken as the target once the panel hides.
    // Until then the panel stays on the application it was opened over, with its query: a window
    // that maps and takes the focus meanwhile is not the person's choice (a click on it is, and
    // hides the panel).
    struct NamedOwner {
      std::optional<RunningApplication> application;
      friend bool operator==(const NamedOwner&, const NamedOwner&) = default;
    };
    std::optional<NamedOwner> ownerNamedWhileShown;
    // The target quit while the panel was up, with no other application in front yet: the next
    // owner named is taken at once (the person is still typing for the panel).
    bool targetQuitWhileShown = false;
    // Return was pressed while the target's menu bar was still being read and nothing could be
    // selected yet: the selection runs once the read ends (a query typed in one burst after the
    // hot key ends with Return before the first rows exist).
    bool returnAwaitsFetch = false;
    // Presses of a chosen row under way, from the Return to their end (PressEnded): each needs
    // its application in front, and the panel takes the keyboard only once they have ended.
    int pressesUnderWay = 0;
    // The hot key asked for the panel while a press was under way: it shows when the press ends.
    bool showsAfterPress = false;
    bool isLightMode = true;
    platform::Shared<BrowsingMode> browsingMode = sharedBrowsingMode();
    platform::Shared<std::vector<TavrelSettings::Theme>> customThemes{
        TavrelSettings::customThemesSetting()};
    platform::Shared<std::string> selectedDarkTheme{TavrelSettings::selectedDarkThemeSetting()};
    platform::Shared<std::string> selectedLightTheme{TavrelSettings::selectedLightThemeSetting()};
    platform::Shared<bool> showCountBadge{TavrelSettings::showCountBadgeSetting()};
    platform::Shared<bool> showSubtitles{TavrelSettings::showSubtitlesSetting()};
    platform::Shared<bool> clearSearchStateImmediately{
        TavrelSettings::clearSearchStateImmediatelySetting()};
    platform::Shared<std::vector<std::string>> globalShortcutExcludedApps{
        TavrelSettings::globalShortcutExcludedAppsSetting()};
    platform::Shared<TavrelSettings::RuleDictionaries> menuBarRules{
        TavrelSettings::menuBarRulesSetting()};

    std::optional<PID> targetPID() const;
    TavrelSettings::Theme currentTheme() const;
    bool hasQuery() const { return !searchField.query.empty(); }
    // The target's root rows, or none.
    const std::vector<OutlineItem>& currentRootItems() const;
    // The row of `id` in the tree of `pid` (the target when absent): menu items by their index
    // path through every level, any other row on the top level only.
    const OutlineItem* findOutlineItem(const OutlineItem::ID& id,
                                       std::optional<PID> pid = std::nullopt) const;
    // "Show" or "Hide", a space and the application's name.
    std::string toggleMenuItemTitle() const;
    const AppSession* lookUpSession(std::optional<PID> pid) const;
    AppSession* lookUpSession(std::optional<PID> pid);

    friend bool operator==(const State&, const State&) = default;
  };

  // Actions, named for what happened.
  struct DidFinishLaunching {
    friend bool operator==(const DidFinishLaunching&, const DidFinishLaunching&) = default;
  };
  struct DidTerminate {
    friend bool operator==(const DidTerminate&, const DidTerminate&) = default;
  };
  struct Activate {
    friend bool operator==(const Activate&, const Activate&) = default;
  };
  struct Toggle {
    friend bool operator==(const Toggle&, const Toggle&) = default;
  };
  struct RevealMenuItemClicked {
    friend bool operator==(const RevealMenuItemClicked&, const RevealMenuItemClicked&) = default;
  };
  struct BrowsingModeChanged {
    BrowsingMode newMode = BrowsingMode::list;
    friend bool operator==(const BrowsingModeChanged&, const BrowsingModeChanged&) = default;
  };
  struct MenuBarOwnerChanged {
    std::optional<RunningApplication> application;
    friend bool operator==(const MenuBarOwnerChanged&, const MenuBarOwnerChanged&) = default;
  };
  struct RunningApplicationTerminated {
    RunningApplication application;
    friend bool operator==(const RunningApplicationTerminated&,
                           const RunningApplicationTerminated&) = default;
  };
  struct ScriptsChanged {
    UserScriptService::ScriptMap items;
    // Where the scripts folder is too large to list or watch whole.
    std::vector<UserScriptService::ScriptFolderLimit> limits = {};
    friend bool operator==(const ScriptsChanged&, const ScriptsChanged&) = default;
  };
  struct AppearanceChanged {
    bool isLightMode = true;
    friend bool operator==(const AppearanceChanged&, const AppearanceChanged&) = default;
  };
  struct PropagateThemeChanges {
    friend bool operator==(const PropagateThemeChanges&, const PropagateThemeChanges&) = default;
  };
  struct ThemeStorageChanged {
    friend bool operator==(const ThemeStorageChanged&, const ThemeStorageChanged&) = default;
  };
  // "Disable in Apps…" changed.
  struct ExcludedAppsChanged {
    friend bool operator==(const ExcludedAppsChanged&, const ExcludedAppsChanged&) = default;
  };
  struct MenuBarFetchEnded {
    PID pid = 0;
    AppSession::SharedMenuBarResult result;
    friend bool operator==(const MenuBarFetchEnded&, const MenuBarFetchEnded&) = default;
  };
  struct Window {
    MainWindowFeature::Action action;
    friend bool operator==(const Window&, const Window&) = default;
  };
  // The main view's feature has no actions of its own: nothing sends this case and nothing
  // handles it. It exists so that the main view's store maps into this vocabulary without
  // borrowing another case's meaning.
  struct MainView {
    MainViewFeature::Action action;
    friend bool operator==(const MainView&, const MainView&) = default;
  };
  struct SearchField {
    SearchFieldFeature::Action action;
    friend bool operator==(const SearchField&, const SearchField&) = default;
  };
  struct Outline {
    OutlineFeature::Action action;
    friend bool operator==(const Outline&, const Outline&) = default;
  };
  struct BrowsingModeSelector {
    BrowsingModePickerFeature::Action action;
    friend bool operator==(const BrowsingModeSelector&, const BrowsingModeSelector&) = default;
  };
  struct ListItemClickResult {
    std::optional<AppError> error;
    // The item ran and `error` only says what else went wrong (keys typed after Return not
    // delivered): told as a notice, not as an error.
    bool itemRan = false;
    friend bool operator==(const ListItemClickResult&, const ListItemClickResult&) = default;
  };
  // A row's press (or Help-menu search) ended, however: pressed, refused, failed or cancelled.
  struct PressEnded {
    // The item that ran, in the application of `pid`: only then does it count as a visit (a press
    // refused, failed or given up must not rise in Recents).
    struct Ran {
      PID pid = 0;
      std::string url;
      friend bool operator==(const Ran&, const Ran&) = default;
    };
    std::optional<Ran> ran;
    friend bool operator==(const PressEnded&, const PressEnded&) = default;
  };
  using Action =
      std::variant<DidFinishLaunching, DidTerminate, Activate, Toggle, RevealMenuItemClicked,
                   BrowsingModeChanged, MenuBarOwnerChanged, RunningApplicationTerminated,
                   ScriptsChanged, AppearanceChanged, PropagateThemeChanges, ThemeStorageChanged,
                   ExcludedAppsChanged, MenuBarFetchEnded, Window, MainView, SearchField, Outline,
                   BrowsingModeSelector, ListItemClickResult, PressEnded>;

  enum class CancelID { didFinishLaunching, menuBarFetch };
  static platform::CancelID launchEffectsID() {
    return platform::CancelID(CancelID::didFinishLaunching);
  }
  static platform::CancelID menuBarFetchID(PID pid) {
    return platform::CancelID(CancelID::menuBarFetch, pid);
  }

  // The root update function alone (the child features do not run).
  static platform::Effect<Action> reduce(State& state, const Action& action);
  // The whole feature: each child feature on its part of the state for its own actions, then
  // the root update function for every action.
  static platform::Reducer<State, Action> body();
};

}  // namespace Tavrel
