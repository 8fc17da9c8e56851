/*
 * Turns the pane's actions into changes of its state. The selection and the open editor are kept
 * in State itself, while the custom themes, the light and dark choices and the row options are
 * written through shared settings. Ids are resolved against allThemes(), so a folder's id or one
 * whose theme is gone finds nothing. Changes to the custom themes go through writeCustomThemes().
 * The editor works on its own copy of a theme, which reaches the list only when its Save comes
 * back through reduceEditor().
 */
#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsFeature.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "QuorKit/Dependencies/SoundClient.h"

namespace TavrelSettings {
namespace {

using Feature = AppearanceSettingsFeature;
using State = Feature::State;
using Effect = platform::Effect<Feature::Action>;

using platform::Overloaded;

// Folder rows carry these ids in the same field as theme rows carry theirs. A selected folder is
// therefore stored like a theme, and the lookup among the themes is what tells the two apart.
constexpr std::string_view kDefaultFolderID = "default-themes";
constexpr std::string_view kCustomFolderID = "custom-themes";

// Sorts a copy, so the stored order stays as it was.
std::vector<Theme> sortedCustomThemes(std::vector<Theme> themes) {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Digits compare as characters: "Custom 10" comes before "Custom 2", because 1 sorts before 2.
  collator.setNumericMode(false);
  // Names that differ only in case compare equal here and keep their stored order.
  std::stable_sort(themes.begin(), themes.end(), [&](const Theme& a, const Theme& b) {
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
  return themes;
}

// Returns a copy, because callers pass the temporary list from allThemes(). If an id occurs twice
// the first one wins, which puts built-in themes ahead of custom ones.
std::optional<Theme> themeWithID(const std::vector<Theme>& themes, std::string_view id) {
  for (const auto& theme : themes) {
    if (theme.id == id) return theme;
  }
  return std::nullopt;
}

// The first id the set yields: a set of row ids normally holds the one selected row.
std::optional<Theme> themeForRows(const State& state, const std::set<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  // The set is ordered by string, so of several ids the smallest is used, not the one clicked
  // first.
  return themeWithID(state.allThemes(), *ids.begin());
}

std::size_t customThemeCount(const State& state) {
  const auto all = state.allThemes();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [](const Theme& t) { return t.kind == Theme::Kind::custom; }));
}

// Every write of the custom themes replaces the whole stored list: keep a stored list that does
// not decode (it shows as no themes) instead of overwriting it.
template <class F>
void writeCustomThemes(State& state, F&& change) {
  state.customThemes.withLock([&](std::vector<Theme>& themes) {
    setAsideUnreadableCustomThemes();
    change(themes);
  });
}

// Replaces the theme at its stored position, or appends it when the id is absent. A theme from Add
// takes the second path, as does one that was deleted while its editor was open.
void storeByID(State& state, const Theme& theme) {
  writeCustomThemes(state, [&](std::vector<Theme>& themes) {
    auto it = std::find_if(themes.begin(), themes.end(),
                           [&](const Theme& t) { return t.id == theme.id; });
    if (it != themes.end()) {
      *it = theme;
    } else {
      themes.push_back(theme);
    }
  });
}

void repairChoice(const State& state, platform::Shared<std::string> choice,
                  std::string_view fallback) {
  // Built before withLock(), so the custom themes are not read while the choice is held.
  const auto all = state.allThemes();
  choice.withLock([&](std::string& id) {
    if (!themeWithID(all, id)) id = std::string(fallback);
  });
}

ThemeEditorFeature::State editorState(Theme theme) {
  return ThemeEditorFeature::State{std::move(theme)};
}

// The child reduces first and its delegate is looked at afterwards, because closing the editor
// destroys the state the child works on.
Effect reduceEditor(State& state, const Feature::ThemeEditor& action) {
  if (std::holds_alternative<Feature::Dismiss>(action.action)) {
    state.themeEditor.reset();
    return Effect::none();
  }
  const auto& child = std::get<ThemeEditorFeature::Action>(action.action);
  Effect effect;
  // An action that arrives after the editor has closed has no child state to work on and yields
  // the empty effect.
  if (state.themeEditor) {
    effect = ThemeEditorFeature::reduce(*state.themeEditor, child)
                 .map<Feature::Action>([](ThemeEditorFeature::Action a) {
                   return Feature::Action{Feature::ThemeEditor{a}};
                 });
  }
  if (const auto* delegate = std::get_if<ThemeEditorFeature::Delegate>(&child)) {
    if (std::holds_alternative<ThemeEditorFeature::Delegate::Cancel>(delegate->value)) {
      state.themeEditor.reset();
    } else {
      // Refers into the action, not into the editor's state, so it outlives the reset below.
      const Theme& saved = std::get<ThemeEditorFeature::Delegate::Save>(delegate->value).theme;
      // Saving a theme of another kind stores nothing and leaves the editor open.
      if (saved.kind == Theme::Kind::custom) {
        storeByID(state, saved);
        state.themeEditor.reset();
      }
    }
  }
  return effect;
}

}  // namespace

std::vector<Theme> State::allThemes() const {
  std::vector<Theme> all = builtInThemes();
  for (auto& theme : sortedCustomThemes(customThemes.get())) all.push_back(std::move(theme));
  return all;
}

std::vector<Feature::ThemeTableItem> State::themeTableItems() const {
  // A theme row has no children value at all, while a folder has a list even when it is empty.
  auto row = [](const Theme& t) {
    return ThemeTableItem{t.id, t.name, "paintpalette.fill", std::nullopt};
  };
  std::vector<ThemeTableItem> builtIns;
  for (const auto& t : builtInThemes()) builtIns.push_back(row(t));
  std::vector<ThemeTableItem> customs;
  for (const auto& t : sortedCustomThemes(customThemes.get())) customs.push_back(row(t));
  return {
      ThemeTableItem{std::string(kDefaultFolderID), "Default", "folder.fill", std::move(builtIns)},
      ThemeTableItem{std::string(kCustomFolderID), "Custom", "folder.fill", std::move(customs)},
  };
}

std::optional<Theme> State::selectedTheme() const {
  if (!selection) return std::nullopt;
  return themeWithID(allThemes(), *selection);
}

// The id is read again after the list has changed, so the argument must be a copy and not a
// reference into customThemes. Callers pass the copy that selectedTheme() returns.
bool State::deleteTheme(const Theme& theme) {
  if (theme.kind != Theme::Kind::custom) return false;
  writeCustomThemes(*this, [&](std::vector<Theme>& themes) {
    std::erase_if(themes, [&](const Theme& t) { return t.id == theme.id; });
  });
  selectedLightTheme.withLock([&](std::string& id) {
    if (id == theme.id) id = std::string(kDefaultLightThemeID);
  });
  selectedDarkTheme.withLock([&](std::string& id) {
    if (id == theme.id) id = std::string(kDefaultDarkThemeID);
  });
  // The list no longer holds the deleted theme here. With custom themes A and B, deleting the
  // selected A selects B; deleting the only custom theme selects the last built-in one.
  if (selection == theme.id) {
    const auto all = allThemes();
    selection = all.empty() ? std::nullopt : std::optional<std::string>(all.back().id);
  }
  return true;
}

// Written out by hand, so a field added to State has to be added here too.
bool State::operator==(const State& other) const {
  return customThemes.get() == other.customThemes.get() &&
         selectedDarkTheme.get() == other.selectedDarkTheme.get() &&
         selectedLightTheme.get() == other.selectedLightTheme.get() &&
         showCountBadge.get() == other.showCountBadge.get() &&
         showSubtitles.get() == other.showSubtitles.get() && selection == other.selection &&
         themeEditor == other.themeEditor;
}

Theme Feature::makeCustomTheme(const Theme& base, const State& state) {
  Theme theme = base;
  theme.id = platform::dependency<platform::UUIDGenerator>().generate();
  theme.kind = Theme::Kind::custom;
  // The number comes from the count, not from the names in use: three custom themes give "Custom
  // 4". Names may repeat, and the id is what identifies a theme.
  theme.name = "Custom " + std::to_string(customThemeCount(state) + 1);
  return theme;
}

Effect Feature::reduce(State& state, const Action& action) {
  return std::visit(
      Overloaded{
          [&](const SelectionChanged& a) {
            // Stored unchecked: it may be a folder's id.
            state.selection = a.id;
            return Effect::none();
          },
          [&](const SelectedLightThemeChanged& a) {
            // The theme may have been removed since the picker was filled; the default then takes
            // its place.
            const bool known = themeWithID(state.allThemes(), a.id).has_value();
            state.selectedLightTheme.set(known ? a.id : std::string(kDefaultLightThemeID));
            return Effect::none();
          },
          [&](const SelectedDarkThemeChanged& a) {
            const bool known = themeWithID(state.allThemes(), a.id).has_value();
            state.selectedDarkTheme.set(known ? a.id : std::string(kDefaultDarkThemeID));
            return Effect::none();
          },
          [&](const ShowCountBadgeChanged& a) {
            state.showCountBadge.set(a.value);
            return Effect::none();
          },
          [&](const ShowSubtitlesChanged& a) {
            state.showSubtitles.set(a.value);
            return Effect::none();
          },
          [&](const EditMenuItemClicked& a) {
            if (auto theme = themeForRows(state, a.ids)) state.themeEditor = editorState(*theme);
            return Effect::none();
          },
          [&](const ThemeDoubleClicked& a) {
            if (auto theme = themeForRows(state, a.ids)) state.themeEditor = editorState(*theme);
            return Effect::none();
          },
          [&](const AddButtonClicked&) {
            // The new theme exists only in the editor until it is saved, so Cancel leaves no trace
            // of it.
            state.themeEditor = editorState(makeCustomTheme(systemLightTheme(), state));
            return Effect::none();
          },
          [&](const DuplicateMenuItemClicked& a) {
            if (auto source = themeForRows(state, a.ids)) {
              // Unlike Add, this stores the theme at once. Duplicating "Ocean" with two custom
              // themes present gives "Custom 3 (Copy of Ocean)".
              Theme copy = makeCustomTheme(*source, state);
              copy.name += " (Copy of " + source->name + ")";
              writeCustomThemes(
                  state, [&](std::vector<Theme>& themes) { themes.push_back(std::move(copy)); });
            }
            return Effect::none();
          },
          [&](const DeleteButtonClicked&) {
            if (auto theme = state.selectedTheme()) state.deleteTheme(*theme);
            return Effect::none();
          },
          [&](const DeleteCommandPerformed&) {
            auto theme = state.selectedTheme();
            // Beeps when nothing deletable is selected: no row, a folder or a built-in theme. The
            // button above stays silent in those cases.
            if (!theme || !state.deleteTheme(*theme)) {
              platform::dependency<QuorKit::SoundClient>().beep();
            }
            return Effect::none();
          },
          [&](const ThemeEditor& a) { return reduceEditor(state, a); },
          [&](const OnAppear&) {
            repairChoice(state, state.selectedLightTheme, kDefaultLightThemeID);
            repairChoice(state, state.selectedDarkTheme, kDefaultDarkThemeID);
            // This also clears a selected folder, since its id is not a theme's.
            if (state.selection && !themeWithID(state.allThemes(), *state.selection)) {
              state.selection.reset();
            }
            return Effect::none();
          },
      },
      action);
}

}  // namespace TavrelSettings
