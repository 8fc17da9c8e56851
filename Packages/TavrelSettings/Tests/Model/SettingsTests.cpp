/*
 * Checks how settings travel between a defaults store and typed holders: declared defaults, stored
 * values of the wrong shape, out-of-range text sizes, migration writes and sharing between
 * holders. Tests put raw values in and read them through Shared<T>, or change a Shared and inspect
 * the raw store. This works because the holders, the live defaults client and store() meet in the
 * same store. The migration test depends on order: the legacy value, then the holders, then the
 * migration.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

#include "Packages/TavrelSettings/Public/Migrations/Migrations.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/TestThemes.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace TavrelSettings {
namespace {

using platform::DefaultsValue;
using platform::Shared;

class Settings : public settingstests::DefaultsTest {};

// Builds a data value, not a string value: themes and rules are kept as JSON bytes, so a plain
// string would test a wrong type instead of wrong content.
DefaultsValue bytes(std::string_view text) {
  return DefaultsValue(DefaultsValue::Data(text.begin(), text.end()));
}

TEST_F(Settings, EmptyDefaultsReadAsTheDeclaredDefaults) {
  EXPECT_FALSE(Shared<bool>(clearSearchStateImmediatelySetting()).get());
  EXPECT_TRUE(Shared<bool>(showSubtitlesSetting()).get());
  EXPECT_TRUE(Shared<bool>(showCountBadgeSetting()).get());
  EXPECT_EQ(Shared<std::string>(selectedLightThemeSetting()).get(), "default-light");
  EXPECT_EQ(Shared<std::string>(selectedDarkThemeSetting()).get(), "default-dark");
  EXPECT_TRUE(Shared<std::vector<Theme>>(customThemesSetting()).get().empty());
  EXPECT_TRUE(Shared<std::vector<std::string>>(globalShortcutExcludedAppsSetting()).get().empty());
  EXPECT_TRUE(Shared<RuleDictionaries>(menuBarRulesSetting()).get().empty());
  // The text size test's in-range case, minimum plus 2, fits under this maximum as long as the
  // minimum is at least 2.
  EXPECT_EQ(maximumThemeTextSize(), 2 * minimumThemeTextSize());
  EXPECT_EQ(requiredPermissions(),
            (std::vector<QuorKitPrivate::Permission>{
                {QuorKitPrivate::Permission::Kind::accessibility,
                 "Needed to obtain menu items and metadata (like titles), and to click on them.",
                 true, std::nullopt}}));
  // Compares from "/help" on, so the part before it may differ. Without "/help", find returns npos
  // and substr throws, which also fails the test.
  EXPECT_EQ(ruleEditorHelpURL().substr(ruleEditorHelpURL().find("/help")),
            "/help#using-the-rule-editor");
  EXPECT_EQ(scriptsHelpURL().substr(scriptsHelpURL().find("/help")), "/help#adding-scripts");
}

TEST_F(Settings, StoredValuesOfAnotherShapeReadAsTheDefault) {
  const std::string theme = encodeThemeList({draculaTheme()});
  const std::string twice = encodeThemeList({draculaTheme(), draculaTheme()});
  store().set(keys::showSubtitles, "NO");
  store().set(keys::selectedDarkTheme, 42);
  // Cuts off the end of the JSON array, so the bytes no longer parse and the list reads as empty.
  store().set(keys::customThemes, bytes(theme.substr(0, theme.size() - 2)));
  store().set(keys::globalShortcutExcludedApps,
              DefaultsValue::Dictionary{{"/usr/share/applications/a.desktop", true}});
  store().set(keys::menuBarRules, bytes(R"([{"id":"x","description":"d","predicate":1}])"));
  EXPECT_TRUE(Shared<bool>(showSubtitlesSetting()).get());
  EXPECT_EQ(Shared<std::string>(selectedDarkThemeSetting()).get(), "default-dark");
  EXPECT_TRUE(Shared<std::vector<Theme>>(customThemesSetting()).get().empty());
  EXPECT_TRUE(Shared<std::vector<std::string>>(globalShortcutExcludedAppsSetting()).get().empty());
  // A rule entry of another shape is kept as it is, in its place, and yields no rule.
  const auto rules = Shared<RuleDictionaries>(menuBarRulesSetting()).get();
  ASSERT_EQ(rules.size(), 1u);
  // Compared as parsed JSON, so key order and spacing in the kept text do not matter.
  EXPECT_EQ(nlohmann::json::parse(rules[0].unreadableJSON),
            nlohmann::json::parse(R"({"id":"x","description":"d","predicate":1})"));
  EXPECT_TRUE(rulesFromDictionaries(rules).empty());

  // One repeated id makes the whole list unreadable; not even the first copy is kept.
  store().set(keys::customThemes, bytes(twice));
  EXPECT_TRUE(Shared<std::vector<Theme>>(customThemesSetting()).get().empty());
  // The same encoding with a single theme reads back, so the empty results above come from the cut
  // and the repeat, not from how the bytes are wrapped.
  store().set(keys::customThemes, bytes(theme));
  EXPECT_EQ(Shared<std::vector<Theme>>(customThemesSetting()).get(),
            std::vector<Theme>{draculaTheme()});
}

// A text size past the editor's range (a hand-edited or foreign file) would lay the panel's rows
// out unreadable: it reads as the nearest size the editor offers, and what is stored stays.
TEST_F(Settings, ACustomThemeTextSizeReadsWithinTheEditorsRange) {
  const double least = minimumThemeTextSize(), most = maximumThemeTextSize();
  const std::string inRange = nlohmann::json(least + 2).dump();
  const struct {
    std::string stored;
    double read;
  } cases[] = {
      {"0", least},  {"-4", least},   {"-0.0", least},      {"1e-300", least},
      {"1e6", most}, {"1e300", most}, {inRange, least + 2}, {nlohmann::json(most).dump(), most},
  };
  const std::string sized = encodeThemeList({customTheme("t", "T")});
  // 11 is the length of "textSize": with its quotes and colon, so this is the position of the
  // number's first character.
  const auto at = sized.find("\"textSize\":") + 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The old number ends at the next comma or closing brace, so the swap works wherever the key
    // stands in the object. With the case "-4", a text ending in "textSize":13} would become
    // "textSize":-4}.
    const std::string text =
        sized.substr(0, at) + c.stored + sized.substr(sized.find_first_of(",}", at));
    store().set(keys::customThemes, bytes(text));
    const auto themes = Shared<std::vector<Theme>>(customThemesSetting()).get();
    ASSERT_EQ(themes.size(), 1u);
    EXPECT_EQ(themes[0].textSize, c.read);
    EXPECT_EQ(store().object(keys::customThemes), bytes(text));
  }
  // JSON has no NaN, so no stored theme holds one; a theme built in memory may.
  EXPECT_EQ(usableThemeTextSize(std::numeric_limits<double>::quiet_NaN()), least);
}

// The application binds its settings before the migrations run: binding and reading must leave
// the legacy dictionary in place for the app-picker step, whose result then reaches the holder.
TEST_F(Settings, BindingLeavesLegacyValuesForTheMigrationsAndFollowsTheirWrites) {
  const DefaultsValue legacy =
      DefaultsValue::Dictionary{{"/usr/share/applications/org.a.desktop", true}};
  store().set(keys::globalShortcutExcludedApps, legacy);
  Shared<std::vector<std::string>> excluded(globalShortcutExcludedAppsSetting());
  Shared<RuleDictionaries> rules(menuBarRulesSetting());
  // The last check expects exactly one entry here, so neither subscribing nor the app-picker
  // migration may report a value for the rules.
  std::vector<RuleDictionaries> seen;
  auto subscription = rules.subscribe([&](const RuleDictionaries& v) { seen.push_back(v); });
  EXPECT_TRUE(excluded.get().empty());
  EXPECT_EQ(store().object(keys::globalShortcutExcludedApps), legacy);

  // The migration gets the live defaults client, so its writes land in the store the holders
  // follow. Bundle lookup is faked: any path gives the identifier org.a, which turns the legacy
  // key /usr/share/applications/org.a.desktop into the list entry org.a.
  platform::withDependencies(
      [](platform::DependencyValues& v) {
        v.set<QuorKit::UserDefaultsClient>(QuorKit::UserDefaultsClient::liveValue());
        QuorKit::BundleClient bundles;
        bundles.initWithPath = [](std::string path) -> std::optional<QuorKit::Bundle> {
          return QuorKit::Bundle{path, "org.a", std::nullopt};
        };
        v.set<QuorKit::BundleClient>(bundles);
      },
      [] { migrateToAppPickerV2(); });
  EXPECT_EQ(excluded.get(), std::vector<std::string>{"org.a"});
  // A holder made after the migration must agree with the older one, so the result is in the store
  // and not just in the first holder.
  EXPECT_EQ(Shared<std::vector<std::string>>(globalShortcutExcludedAppsSetting()).get(),
            std::vector<std::string>{"org.a"});

  // A write straight into the defaults (as the rule migration makes) reaches every holder.
  const RuleDictionaries written{
      MenuBarRule::Dictionary{{"id", "1"}, {"description", "d"}, {"predicate", "p"}}};
  QuorKit::UserDefaultsClient::liveValue().setAny(
      *platform::JsonDataCodec<RuleDictionaries>::encode(written), std::string(keys::menuBarRules));
  EXPECT_EQ(rules.get(), written);
  EXPECT_EQ(seen, std::vector<RuleDictionaries>{written});
}

TEST_F(Settings, WritesPersistAtOnceForEveryHolder) {
  Shared<std::vector<Theme>> a(customThemesSetting());
  Shared<std::vector<Theme>> b(customThemesSetting());
  Theme mine = gruvboxTheme();
  mine.id = "mine";
  mine.kind = Theme::Kind::custom;
  a.withLock([&](std::vector<Theme>& themes) { themes.push_back(mine); });
  EXPECT_EQ(b.get(), std::vector<Theme>{mine});
  const auto value = store().object(keys::customThemes);
  // Stops on a missing or non-data value, because the pointer from asData() is dereferenced next.
  ASSERT_TRUE(value && value->asData());
  const auto* stored = value->asData();
  EXPECT_EQ(std::string(stored->begin(), stored->end()), encodeThemeList({mine}));
}

}  // namespace
}  // namespace TavrelSettings
