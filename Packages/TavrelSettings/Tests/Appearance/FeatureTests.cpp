/*
 * Drives the appearance settings reducer, and the theme editor's reducer on its own, through test
 * stores. Each send names an action and, where state should change, a lambda that makes the same
 * change to the expected state; a send without one expects the state to stay as it was. Saved
 * themes and choices live in shared settings outside that state, so the tests read them back
 * separately. The editor reports Save and Cancel as delegate actions, which a test has to receive
 * or skip after sending the button click.
 */
#include <gtest/gtest.h>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsFeature.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/TestThemes.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/SoundClient.h"

namespace TavrelSettings {
namespace {

using Feature = AppearanceSettingsFeature;
using Editor = ThemeEditorFeature;
using Store = platform::TestStore<Feature::State, Feature::Action>;

// Equal arguments give equal themes, so a test can compare a stored entry with a freshly built
// one.
Theme custom(std::string id, std::string name) {
  return customTheme(std::move(id), std::move(name), gruvboxTheme());
}

// Keeps the order of the list, so comparing names also checks sorting and position.
std::vector<std::string> names(const std::vector<Theme>& themes) {
  std::vector<std::string> out;
  for (const auto& t : themes) out.push_back(t.name);
  return out;
}

// Wraps an editor action in the parent's action, the way it reaches the editor through the
// settings feature.
Feature::Action editor(Editor::Action a) {
  return Feature::ThemeEditor{std::move(a)};
}

// Seeds the stored custom themes, builds the store with predictable ids, and counts beeps in place
// of playing them.
class AppearanceFeature : public settingstests::DefaultsTest {
 protected:
  int beeps = 0;
  std::unique_ptr<Store> makeStore(std::vector<Theme> customs = {}) {
    // Written before the store exists, so its first state already sees these themes. Without an
    // argument this empties the list, which also clears what an earlier store in the same test
    // left.
    platform::Shared<std::vector<Theme>>(customThemesSetting()).set(std::move(customs));
    // One generator for the store's life: the setup runs again for every action.
    return std::make_unique<Store>(
        Feature::State{}, Feature::reduce,
        [this, uuid = platform::UUIDGenerator::incrementing()](platform::DependencyValues& v) {
          v.set<platform::UUIDGenerator>(uuid);
          v.set<QuorKit::SoundClient>(QuorKit::SoundClient{[this] { ++beeps; }});
        });
  }
  // Reads the setting anew at each call, so it shows what was really saved and not what the
  // store's state holds.
  static std::vector<Theme> stored() {
    return platform::Shared<std::vector<Theme>>(customThemesSetting()).get();
  }
};

TEST_F(AppearanceFeature, AddPresentsAnUnsavedCustomThemeThatOnlySaveStores) {
  auto store = makeStore();
  Theme added = systemLightTheme();
  added.id = "00000000-0000-0000-0000-000000000000";
  added.kind = Theme::Kind::custom;
  added.name = "Custom 1";
  store->send(Feature::AddButtonClicked{},
              [&](Feature::State& s) { s.themeEditor = Editor::State{added}; });
  // The click itself changes nothing; the editor closes only when the parent handles the Cancel
  // delegate that follows.
  store->send(editor(Editor::CancelButtonClicked{}));
  store->receive(editor(Editor::Delegate{Editor::Delegate::Cancel{}}),
                 [](Feature::State& s) { s.themeEditor.reset(); });
  EXPECT_TRUE(stored().empty());

  // The cancelled theme used up the id ending in 0, so this one ends in 1. Its name is again
  // "Custom 1", because the number comes from the stored themes and none was stored.
  added.id = "00000000-0000-0000-0000-000000000001";
  store->send(Feature::AddButtonClicked{},
              [&](Feature::State& s) { s.themeEditor = Editor::State{added}; });
  store->send(editor(Editor::NameChanged{"Mine"}),
              [](Feature::State& s) { s.themeEditor->theme.name = "Mine"; });
  added.name = "Mine";
  store->send(editor(Editor::SaveButtonClicked{}));
  store->receive(editor(Editor::Delegate{Editor::Delegate::Save{added}}),
                 [](Feature::State& s) { s.themeEditor.reset(); });
  EXPECT_EQ(stored(), std::vector<Theme>{added});
}

TEST_F(AppearanceFeature, EditSavesInPlaceAndBuiltInsStayReadOnly) {
  auto store = makeStore({custom("a", "A"), custom("b", "B")});
  store->send(Feature::ThemeDoubleClicked{{"a"}},
              [](Feature::State& s) { s.themeEditor = Editor::State{custom("a", "A")}; });
  // The colour to change is given as a pointer to member, so one action covers all colour fields.
  store->send(editor(Editor::ColorChanged{&Theme::accent, {1, 0, 0, 1}}), [](Feature::State& s) {
    s.themeEditor->theme.accent = {1, 0, 0, 1};
  });
  store->send(editor(Editor::SaveButtonClicked{}));
  // Skips the Save delegate, whose content the add test checks; what matters here is the stored
  // result.
  store->skipReceivedActions();
  EXPECT_EQ(stored()[0].accent, (Theme::Color{1, 0, 0, 1}));
  // The neighbour stays untouched and in its place: saving replaces the entry with the same id.
  EXPECT_EQ(stored()[1], custom("b", "B"));
  EXPECT_FALSE(store->state().themeEditor);

  // Folders and unknown ids open nothing; a built-in opens read-only.
  store->send(Feature::EditMenuItemClicked{{"default-themes"}});
  store->send(Feature::ThemeDoubleClicked{{}});
  store->send(Feature::EditMenuItemClicked{{"dracula"}},
              [](Feature::State& s) { s.themeEditor = Editor::State{draculaTheme()}; });
  // No lambda on these edits: the reducer has to ignore them while a built-in theme is open.
  store->send(editor(Editor::NameChanged{"x"}));
  store->send(editor(Editor::BoolChanged{&Theme::isGlassEffectEnabled, true}));
  store->send(editor(Editor::DoubleChanged{&Theme::textSize, 40}));
  store->send(editor(Editor::SaveButtonClicked{}));  // no report for a built-in theme
  store->send(Feature::ThemeEditor{Feature::Dismiss{}},
              [](Feature::State& s) { s.themeEditor.reset(); });
  // Still the two from the start, so opening and "saving" Dracula added no custom copy.
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(AppearanceFeature, DuplicateAppendsANumberedCopyWithoutOpeningTheEditor) {
  auto store = makeStore({custom("a", "A"), custom("b", "B")});
  store->send(Feature::SelectionChanged{"default-dark"},
              [](Feature::State& s) { s.selection = "default-dark"; });
  // No lambda here either: the copy must neither open the editor nor take over the selection.
  store->send(Feature::DuplicateMenuItemClicked{{"default-dark"}});
  // The id of a folder, which has no theme to copy; the size of 3 below shows that it added
  // nothing.
  store->send(Feature::DuplicateMenuItemClicked{{"custom-themes"}});
  ASSERT_EQ(stored().size(), 3u);
  Theme expected = systemDarkTheme();
  expected.id = "00000000-0000-0000-0000-000000000000";
  expected.kind = Theme::Kind::custom;
  // Two custom themes are stored, so the copy is number 3.
  expected.name = "Custom 3 (Copy of System Dark)";
  EXPECT_EQ(stored()[2], expected);
}

TEST_F(AppearanceFeature, ThemesListBuiltInsThenCustomsByName) {
  auto store = makeStore(
      {custom("1", "b"), custom("2", "Custom 2"), custom("3", "A"), custom("4", "Custom 10")});
  // Eight built-ins and four customs make the 12 expected below; the customs start at index 8.
  const auto all = store->state().allThemes();
  ASSERT_EQ(all.size(), 12u);
  // Case is ignored, since "b" comes before "Custom". Digits compare as characters, not as
  // numbers, so "Custom 10" comes before "Custom 2".
  EXPECT_EQ(names({all.begin() + 8, all.end()}),
            (std::vector<std::string>{"A", "b", "Custom 10", "Custom 2"}));
  const auto table = store->state().themeTableItems();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].id, "default-themes");
  EXPECT_EQ(table[0].children->size(), 8u);
  EXPECT_EQ(table[1].name, "Custom");
  EXPECT_EQ(table[1].children->front().name, "A");
  EXPECT_EQ(table[1].children->front().systemImage.name(), "paintpalette.fill");
  // Sorting is for display only; the stored list keeps its own order.
  EXPECT_EQ(names(stored()), (std::vector<std::string>{"b", "Custom 2", "A", "Custom 10"}));

  auto empty = makeStore();
  // The Custom folder stays in the table without themes, with an empty list of children and not a
  // missing one.
  EXPECT_EQ(empty->state().themeTableItems()[1].children, std::vector<Feature::ThemeTableItem>{});
}

TEST_F(AppearanceFeature, DeleteRepairsChoicesAndSelectionAndBeepsOnlyForTheCommand) {
  auto store = makeStore({custom("a", "A"), custom("b", "B")});
  platform::Shared<std::string> light(selectedLightThemeSetting());
  light.set("a");
  store->send(Feature::SelectionChanged{"a"}, [](Feature::State& s) { s.selection = "a"; });
  // Deleting "a" moves the selection to the next custom theme, "b". The light choice named "a"
  // too, so it returns to the default.
  store->send(Feature::DeleteButtonClicked{}, [](Feature::State& s) { s.selection = "b"; });
  EXPECT_EQ(light.get(), "default-light");
  // No custom theme is left after "b", so the selection goes back to the row before it.
  store->send(Feature::DeleteCommandPerformed{},
              [](Feature::State& s) { s.selection = "monokai"; });  // the last built-in
  EXPECT_TRUE(stored().empty());
  // Both deletions removed a theme, the second through the command, so neither beeped.
  EXPECT_EQ(beeps, 0);

  store->send(Feature::DeleteButtonClicked{});  // a built-in: silently nothing
  store->send(Feature::DeleteCommandPerformed{});
  store->send(Feature::SelectionChanged{"custom-themes"},
              [](Feature::State& s) { s.selection = "custom-themes"; });
  store->send(Feature::DeleteCommandPerformed{});
  store->send(Feature::SelectionChanged{std::nullopt},
              [](Feature::State& s) { s.selection.reset(); });
  store->send(Feature::DeleteCommandPerformed{});
  // One beep for each command that could delete nothing: on a built-in, on a folder and without a
  // selection. The button click on the built-in added none.
  EXPECT_EQ(beeps, 3);
}

// The number is the count of stored themes plus one. With "Custom 1" deleted one theme is left, so
// the new one becomes a second "Custom 2"; the two differ by id.
TEST_F(AppearanceFeature, NamesAreNotMadeUnique) {
  auto store = makeStore({custom("1", "Custom 1"), custom("2", "Custom 2")});
  store->send(Feature::SelectionChanged{"1"}, [](Feature::State& s) { s.selection = "1"; });
  store->send(Feature::DeleteButtonClicked{}, [](Feature::State& s) { s.selection = "2"; });
  Theme added = systemLightTheme();
  added.id = "00000000-0000-0000-0000-000000000000";
  added.kind = Theme::Kind::custom;
  added.name = "Custom 2";
  store->send(Feature::AddButtonClicked{},
              [&](Feature::State& s) { s.themeEditor = Editor::State{added}; });
  store->send(editor(Editor::SaveButtonClicked{}));
  store->skipReceivedActions();
  EXPECT_EQ(names(stored()), (std::vector<std::string>{"Custom 2", "Custom 2"}));
}

TEST_F(AppearanceFeature, ChoicesNamingNoThemeFallBackToTheSystemThemes) {
  auto store = makeStore({custom("a", "A")});
  platform::Shared<std::string> light(selectedLightThemeSetting());
  platform::Shared<std::string> dark(selectedDarkThemeSetting());
  store->send(Feature::SelectedLightThemeChanged{"a"});
  EXPECT_EQ(light.get(), "a");
  store->send(Feature::SelectedLightThemeChanged{"gone"});
  EXPECT_EQ(light.get(), "default-light");
  // A folder id is a valid table selection but names no theme, so it cannot be a choice.
  store->send(Feature::SelectedDarkThemeChanged{"custom-themes"});
  EXPECT_EQ(dark.get(), "default-dark");
  store->send(Feature::ShowCountBadgeChanged{false});
  store->send(Feature::ShowSubtitlesChanged{false});
  EXPECT_FALSE(platform::Shared<bool>(showCountBadgeSetting()).get());
  EXPECT_FALSE(platform::Shared<bool>(showSubtitlesSetting()).get());

  // Set directly in the settings, past the reducer, as when a theme disappears elsewhere; the
  // repair is then left to OnAppear.
  dark.set("removed-elsewhere");
  light.set("a");
  store->send(Feature::SelectionChanged{"custom-themes"},
              [](Feature::State& s) { s.selection = "custom-themes"; });
  store->send(Feature::OnAppear{}, [](Feature::State& s) { s.selection.reset(); });
  EXPECT_EQ(dark.get(), "default-dark");
  // Theme "a" still exists, so the repair leaves this choice alone.
  EXPECT_EQ(light.get(), "a");
}

// Stored themes that do not decode read as none; saving a new theme must not destroy them.
TEST_F(AppearanceFeature, SavingNextToUnreadableStoredThemesKeepsThem) {
  auto store = makeStore();
  // The bytes are valid JSON, a list with one empty object, but a theme needs all its keys, so the
  // whole list fails to decode.
  const platform::DefaultsValue unreadable(platform::DefaultsValue::Data{'[', '{', '}', ']'});
  // Has to come after makeStore, which writes the same setting and would replace these bytes.
  DefaultsTest::store().set(keys::customThemes, unreadable);
  EXPECT_TRUE(stored().empty());
  store->send(Feature::DuplicateMenuItemClicked{{"dracula"}});
  // Numbered 1, because the unreadable entries count as no themes.
  EXPECT_EQ(names(stored()), std::vector<std::string>{"Custom 1 (Copy of Dracula)"});
  // The old bytes were moved to a key of their own, unchanged, before the new list took their
  // place.
  EXPECT_EQ(DefaultsTest::store().object(kUnreadableCustomThemesKey), unreadable);
}

TEST(ThemeEditor, EditsApplyToCustomThemesOnly) {
  Theme mine = custom("m", "Mine");
  platform::TestStore<Editor::State, Editor::Action> store(Editor::State{mine}, Editor::reduce);
  // An empty name is accepted as it is.
  store.send(Editor::NameChanged{""}, [](Editor::State& s) { s.theme.name = ""; });
  store.send(Editor::ColorChanged{&Theme::text, {1, 0, 0, 1}}, [](Editor::State& s) {
    s.theme.text = {1, 0, 0, 1};
  });
  store.send(Editor::ColorChanged{&Theme::text, {0, 1, 0, 1}}, [](Editor::State& s) {
    s.theme.text = {0, 1, 0, 1};
  });
  // The editor's reducer does not limit the size: 400 goes into the state and the Save report. The
  // bounds are applied when a stored theme is decoded.
  store.send(Editor::DoubleChanged{&Theme::textSize, 400},
             [](Editor::State& s) { s.theme.textSize = 400; });
  store.send(Editor::BoolChanged{&Theme::isGlassEffectEnabled, true},
             [](Editor::State& s) { s.theme.isGlassEffectEnabled = true; });
  mine.name = "";
  mine.text = {0, 1, 0, 1};
  mine.textSize = 400;
  mine.isGlassEffectEnabled = true;
  store.send(Editor::SaveButtonClicked{});
  store.receive(Editor::Delegate{Editor::Delegate::Save{mine}});
  // The editor still answers after Save because it only reports; closing it is the parent's task.
  store.send(Editor::CancelButtonClicked{});
  store.receive(Editor::Delegate{Editor::Delegate::Cancel{}});
}

}  // namespace
}  // namespace TavrelSettings
