#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorFeature.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace TavrelSettings {

// The Appearance pane: the theme table, the light and dark choices, the two row options, and
// adding, duplicating, editing and deleting custom themes. Everything it keeps lives in the
// shared settings; the application follows them there.
struct AppearanceSettingsFeature {
  struct ThemeTableItem {
    std::string id;
    std::string name;
    QuorKit::SymbolName systemImage;
    std::optional<std::vector<ThemeTableItem>> children;
    bool operator==(const ThemeTableItem&) const = default;
  };

  struct State {
    platform::Shared<std::vector<Theme>> customThemes{customThemesSetting()};
    platform::Shared<std::string> selectedDarkTheme{selectedDarkThemeSetting()};
    platform::Shared<std::string> selectedLightTheme{selectedLightThemeSetting()};
    platform::Shared<bool> showCountBadge{showCountBadgeSetting()};
    platform::Shared<bool> showSubtitles{showSubtitlesSetting()};
    std::optional<std::string> selection;
    std::optional<ThemeEditorFeature::State> themeEditor;

    // Built-in themes in their fixed order, then the custom themes by name (localized,
    // case-insensitive, not numeric; stable).
    std::vector<Theme> allThemes() const;
    // The "Default" and "Custom" folders.
    std::vector<ThemeTableItem> themeTableItems() const;
    std::optional<Theme> selectedTheme() const;
    // Removes a custom theme and repairs the choices and the selection that named it; false
    // (and nothing changes) for a built-in theme.
    bool deleteTheme(const Theme& theme);

    // Equal when every field holds an equal value (the shared ones compared by their values).
    bool operator==(const State& other) const;
  };

  struct AddButtonClicked {
    bool operator==(const AddButtonClicked&) const = default;
  };
  struct DeleteButtonClicked {
    bool operator==(const DeleteButtonClicked&) const = default;
  };
  struct DeleteCommandPerformed {
    bool operator==(const DeleteCommandPerformed&) const = default;
  };
  struct DuplicateMenuItemClicked {
    std::set<std::string> ids;
    bool operator==(const DuplicateMenuItemClicked&) const = default;
  };
  struct EditMenuItemClicked {
    std::set<std::string> ids;
    bool operator==(const EditMenuItemClicked&) const = default;
  };
  struct ThemeDoubleClicked {
    std::set<std::string> ids;
    bool operator==(const ThemeDoubleClicked&) const = default;
  };
  struct SelectionChanged {
    std::optional<std::string> id;
    bool operator==(const SelectionChanged&) const = default;
  };
  struct SelectedLightThemeChanged {
    std::string id;
    bool operator==(const SelectedLightThemeChanged&) const = default;
  };
  struct SelectedDarkThemeChanged {
    std::string id;
    bool operator==(const SelectedDarkThemeChanged&) const = default;
  };
  struct ShowCountBadgeChanged {
    bool value;
    bool operator==(const ShowCountBadgeChanged&) const = default;
  };
  struct ShowSubtitlesChanged {
    bool value;
    bool operator==(const ShowSubtitlesChanged&) const = default;
  };
  // What the presented editor sends, or its dismissal by the sheet.
  struct Dismiss {
    bool operator==(const Dismiss&) const = default;
  };
  struct ThemeEditor {
    std::variant<ThemeEditorFeature::Action, Dismiss> action;
    bool operator==(const ThemeEditor&) const = default;
  };
  struct OnAppear {
    bool operator==(const OnAppear&) const = default;
  };

  using Action = std::variant<AddButtonClicked, DeleteButtonClicked, DeleteCommandPerformed,
                              DuplicateMenuItemClicked, EditMenuItemClicked, ThemeDoubleClicked,
                              SelectionChanged, SelectedLightThemeChanged, SelectedDarkThemeChanged,
                              ShowCountBadgeChanged, ShowSubtitlesChanged, ThemeEditor, OnAppear>;

  // A new, unsaved custom theme with the base theme's colours, glass flag and text size, named
  // "Custom N" (N = one more than the number of custom themes) with a fresh UUID as its id.
  static Theme makeCustomTheme(const Theme& base, const State& state);

  // The feature with the theme editor as its presented child. Uses the sound client and the
  // UUID generator of the dependency registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace TavrelSettings
