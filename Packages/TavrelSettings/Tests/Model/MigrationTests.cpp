#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
using Dictionary = DefaultsValue::Dictionary;
using Array = DefaultsValue::Array;

// Handed to the V3 step as its id generator, so that the stored rule bytes can be compared
// exactly.
constexpr const char* kUUID = "00000000-0000-4000-8000-000000000001";

// Makes a data value, not a string value: stored themes and rules are JSON bytes, and the
// comparison of the domains tells the two types apart.
DefaultsValue migrationBytes(std::string_view text) {
  return DefaultsValue(DefaultsValue::Data(text.begin(), text.end()));
}

// Archives in the shape the platform's keyed archiver gives a predicate: a root object of class
// NSPredicate carrying the format string.
ArchivedData keyedArchive(const platform::Predicate& predicate) {
  // The doubled braces matter: nlohmann reads a list of pairs with string keys as an object, but a
  // single such pair as an array. keyedUnarchive reads only $top, root, $class and the format
  // string.
  const std::string text =
      nlohmann::json{{"$archiver", "NSKeyedArchiver"},
                     {"$top",
                      {{"root",
                        {{"$class", "NSPredicate"},
                         {"NSPredicateFormat", platform::formatPredicate(predicate)}}}}}}
          .dump();
  return ArchivedData(text.begin(), text.end());
}
// Fails in two ways that the V3 step has to survive. Bytes that are not JSON, or that lack a key,
// throw; another class or a format that does not parse gives nullopt. The "garbage" case takes the
// throwing path and expects the stored value to stay.
std::optional<platform::Predicate> keyedUnarchive(const ArchivedData& archive) {
  const auto json = nlohmann::json::parse(archive.begin(), archive.end());  // throws when not one
  const auto& root = json.at("$top").at("root");
  if (root.at("$class") != "NSPredicate") return std::nullopt;
  auto parsed = platform::parsePredicate(root.at("NSPredicateFormat").get<std::string>());
  if (!parsed) return std::nullopt;
  return parsed.value();
}

// Dereferences the encoder's result unchecked, so it is for rules that are known to encode.
DefaultsValue rulesData(const RuleDictionaries& rules) {
  return *platform::JsonDataCodec<RuleDictionaries>::encode(rules);
}
// The rule that V3 makes from an archive. The description is "Rule 1" even when the user's own
// rules are already stored in front of it.
MenuBarRule::Dictionary migratedRule(std::string predicate) {
  return {{"id", kUUID}, {"description", "Rule 1"}, {"predicate", std::move(predicate)}};
}
// Stands for a rule already in menuBarRules; the migrations must neither change nor drop it, nor
// add a second one with its id.
const MenuBarRule::Dictionary kUserRule{{"id", "11111111-2222-4333-8444-555555555555"},
                                        {"description", "Mine"},
                                        {"predicate", R"(title == "Mine")"}};

// Colours stay those of the base theme; identity, kind, name and text size are replaced.
Theme migrated(Theme base, const char* id, const char* name, double size) {
  base.id = id;
  base.kind = Theme::Kind::custom;
  base.name = name;
  base.textSize = size;
  return base;
}
// The default of 16 matches the textSize that most of the table's theme cases store. Passing 20
// makes an outdated migrated theme, which must be replaced where it stands.
Theme migratedLight(double size = 16) {
  return migrated(systemLightTheme(), "migrated-light", "Migrated Light", size);
}
Theme migratedDark(double size = 16) {
  return migrated(systemDarkTheme(), "migrated-dark", "Migrated Dark", size);
}
Theme custom(const char* id) {
  return customTheme(id, id);
}
DefaultsValue themesData(const std::vector<Theme>& themes) {
  return migrationBytes(encodeThemeList(themes));
}

// What a start leaves behind even on an empty store. Most expectations are built on top of it;
// when the stored themes are not a list, the themes flag is missing, as that step did not
// complete.
const Dictionary kFlags{{"didMigrateToAppPickerV2", true},
                        {"didMigrateToThemesV1", true},
                        {"globalShortcutExcludedApps", Array{}}};

// Entries of more win. With insert instead of insert_or_assign, the empty
// globalShortcutExcludedApps from kFlags would stay and the expected identifiers would be lost.
Dictionary with(Dictionary base, const Dictionary& more) {
  for (const auto& [k, v] : more) base.insert_or_assign(k, v);
  return base;
}

class Migrations : public settingstests::DefaultsTest {
 protected:
  // The archiver is a parameter so that a test can make it fail; the unarchiver and the id are
  // fixed.
  static void runAll(const PredicateArchiver& archive = keyedArchive) {
    platform::withDependencies(
        [](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(QuorKit::UserDefaultsClient::liveValue());
          QuorKit::BundleClient bundles;
          // The path alone decides, so no file has to exist: "missing" gives no bundle,
          // "anonymous" a bundle without identifier, and otherwise the file name without its last
          // extension is the identifier, so "/apps/org.a.desktop" becomes "org.a".
          bundles.initWithPath = [](std::string path) -> std::optional<QuorKit::Bundle> {
            if (path.find("missing") != std::string::npos) return std::nullopt;
            if (path.find("anonymous") != std::string::npos) return QuorKit::Bundle{path};
            const auto name = std::filesystem::path(path).stem().string();
            return QuorKit::Bundle{path, name, std::nullopt};
          };
          v.set<QuorKit::BundleClient>(bundles);
        },
        [&] {
          migrateToAppPickerV2();
          migrateToThemesV1();
          // V2 must come before V3 and V3 before V4, since each reads what the one before left
          // under menuBarPredicate. In this order legacy titles reach menuBarRules within a single
          // start.
          migrateToRuleEditorV2(keys::rules, keys::menuBarPredicate, archive);
          migrateToRuleEditorV3(keys::menuBarPredicate, keyedUnarchive, [] { return kUUID; });
          migrateToRuleEditorV4(keys::menuBarPredicate);
        });
  }
  // Adds to what is there; a caller that needs a fresh store clears it first.
  static void storeAll(const Dictionary& values) {
    for (const auto& [k, v] : values) store().set(k, v);
  }
  static std::string show(const Dictionary& d) { return DefaultsValue(d).description(); }
};

TEST_F(Migrations, StoredFormsBeforeAndAfter) {
  // A proper JSON list whose element is no rule: new rules can still be appended behind it. The
  // next value is not JSON at all, so nothing can be added and it must stay untouched.
  const DefaultsValue stray = migrationBytes(R"([{"id":1}])");
  const DefaultsValue notAList = migrationBytes("{not json");
  const ArchivedData archived =
      keyedArchive(platform::parsePredicate(R"(title == "Quit")").value());
  struct Case {
    const char* name;
    Dictionary before;
    // The whole domain, not a selection of keys: a key left out here must be gone. A textSize of
    // 0.0, for instance, expects plain kFlags, so the old key is removed although no theme came of
    // it.
    Dictionary after;
  };
  // In the legacy app dictionary only the keys count: org.b is kept although its value is an empty
  // dictionary. In the rule cases an empty title list becomes FALSEPREDICATE, which matches
  // nothing. Without global titles and with org.x listing Open and Close "all", the result is
  // FALSEPREDICATE OR (bundleIdentifier == "org.x" AND (title == "Open" OR title == "Close
  // \"all\"")). With no titles and no apps FALSEPREDICATE stands alone, and with one global title
  // only the comparison is left.
  const Case cases[] = {
      {"first start", {}, kFlags},
      {"legacy disabled apps by path",
       {{"globalShortcutExcludedApps", Dictionary{{"/apps/org.a.desktop", true},
                                                  {"/apps/missing.desktop", 1},
                                                  {"/apps/anonymous.desktop", "x"},
                                                  {"/apps/org.b.desktop", Dictionary{}}}}},
       with(kFlags, {{"globalShortcutExcludedApps", Array{"org.a", "org.b"}}})},
      {"identifier list without its flag stays",
       {{"globalShortcutExcludedApps", Array{"org.c"}}},
       with(kFlags, {{"globalShortcutExcludedApps", Array{"org.c"}}})},
      {"disabled apps of another type are kept aside",
       {{"globalShortcutExcludedApps", "org.c"}},
       with(kFlags, {{"globalShortcutExcludedApps.unreadable", "org.c"}})},
      {"identifier list with a stray element keeps its identifiers",
       {{"globalShortcutExcludedApps", Array{"org.c", 5, "org.d", Array{}}}},
       with(kFlags,
            {{"globalShortcutExcludedApps", Array{"org.c", "org.d"}},
             {"globalShortcutExcludedApps.unreadable", Array{"org.c", 5, "org.d", Array{}}}})},
      {"text size becomes two themes",
       {{"textSize", 16.0}},
       with(kFlags, {{"customThemes", themesData({migratedLight(), migratedDark()})},
                     {"selectedLightTheme", "migrated-light"},
                     {"selectedDarkTheme", "migrated-dark"}})},
      {"text size as an integer",
       {{"textSize", 16}},
       with(kFlags, {{"customThemes", themesData({migratedLight(), migratedDark()})},
                     {"selectedLightTheme", "migrated-light"},
                     {"selectedDarkTheme", "migrated-dark"}})},
      {"text size of the desktop font", {{"textSize", systemFontSize()}}, kFlags},
      {"text size zero", {{"textSize", 0.0}}, kFlags},
      {"negative text size", {{"textSize", -4.0}}, kFlags},
      {"text size that is not a number", {{"textSize", Array{}}}, kFlags},
      {"infinite text size", {{"textSize", std::numeric_limits<double>::infinity()}}, kFlags},
      {"text size that reads as infinite", {{"textSize", "1e999"}}, kFlags},
      {"text size that is NaN", {{"textSize", std::numeric_limits<double>::quiet_NaN()}}, kFlags},
      {"migrated theme replaced in place",
       {{"textSize", 16.0},
        {"customThemes", themesData({custom("a"), migratedLight(20), custom("b")})}},
       with(kFlags, {{"customThemes",
                      themesData({custom("a"), migratedLight(), custom("b"), migratedDark()})},
                     {"selectedLightTheme", "migrated-light"},
                     {"selectedDarkTheme", "migrated-dark"}})},
      {"theme step already done",
       {{"textSize", 16.0}, {"didMigrateToThemesV1", true}},
       with(kFlags, {{"textSize", 16.0}})},
      {"stored themes that are not a list keep the text size",
       {{"textSize", 16.0}, {"customThemes", notAList}},
       {{"textSize", 16.0},
        {"customThemes", notAList},
        {"didMigrateToAppPickerV2", true},
        {"globalShortcutExcludedApps", Array{}}}},
      {"legacy title rules reach menuBarRules in one start",
       {{"rules", Dictionary{{"global", Array{"Quit"}}, {"apps", Dictionary{}}}}},
       with(kFlags, {{"menuBarRules", rulesData({migratedRule(R"(title == "Quit")")})}})},
      {"per-application titles",
       {{"rules", Dictionary{{"apps", Dictionary{{"org.x", Array{"Open", "Close \"all\""}}}}}}},
       with(kFlags,
            {{"menuBarRules",
              rulesData({migratedRule(R"(FALSEPREDICATE OR (bundleIdentifier == "org.x" AND )"
                                      R"((title == "Open" OR title == "Close \"all\"")))")})}})},
      {"apps of the wrong type keep the global titles",
       {{"rules", Dictionary{{"global", Array{"A", "B"}}, {"apps", Array{"org.x"}}}}},
       with(kFlags,
            {{"menuBarRules", rulesData({migratedRule(R"(title == "A" OR title == "B")")})}})},
      {"empty legacy rules exclude nothing",
       {{"rules", Dictionary{}}},
       with(kFlags, {{"menuBarRules", rulesData({migratedRule("FALSEPREDICATE")})}})},
      {"legacy rules join the rules already stored",
       {{"rules", Dictionary{{"global", Array{"Quit"}}}}, {"menuBarRules", rulesData({kUserRule})}},
       with(kFlags,
            {{"menuBarRules", rulesData({kUserRule, migratedRule(R"(title == "Quit")")})}})},
      {"rules of another type are not legacy rules",
       {{"rules", Array{"Quit"}}},
       with(kFlags, {{"rules", Array{"Quit"}}})},
      {"half-migrated archive under menuBarPredicate",
       {{"menuBarPredicate", DefaultsValue(archived)}},
       with(kFlags, {{"menuBarRules", rulesData({migratedRule(R"(title == "Quit")")})}})},
      {"archive that does not unarchive stays",
       {{"menuBarPredicate", migrationBytes("garbage")}},
       with(kFlags, {{"menuBarPredicate", migrationBytes("garbage")}})},
      {"half-migrated rule list under menuBarPredicate",
       {{"menuBarPredicate",
         Array{Dictionary{{"id", "A"}, {"description", "d"}, {"predicate", "p"}}}}},
       with(kFlags,
            {{"menuBarRules", rulesData({MenuBarRule::Dictionary{
                                  {"id", "A"}, {"description", "d"}, {"predicate", "p"}}})}})},
      {"rule list with a number value stays",
       {{"menuBarPredicate", Array{Dictionary{{"id", "A"}, {"index", 3}}}},
        {"menuBarRules", rulesData({kUserRule})}},
       with(kFlags, {{"menuBarPredicate", Array{Dictionary{{"id", "A"}, {"index", 3}}}},
                     {"menuBarRules", rulesData({kUserRule})}})},
      {"stored rules that are not rules stay in front of the legacy ones",
       {{"menuBarPredicate", Array{Dictionary{{"id", "A"}}}}, {"menuBarRules", stray}},
       with(kFlags, {{"menuBarRules", migrationBytes(R"([{"id":1},{"id":"A"}])")}})},
      {"stored rules that are no list are never overwritten",
       {{"menuBarPredicate", Array{Dictionary{{"id", "A"}}}}, {"menuBarRules", notAList}},
       with(kFlags,
            {{"menuBarPredicate", Array{Dictionary{{"id", "A"}}}}, {"menuBarRules", notAList}})},
      {"rule already stored is not added twice",
       {{"menuBarPredicate", Array{Dictionary{{"id", kUserRule.at("id")}, {"description", "old"}}}},
        {"menuBarRules", rulesData({kUserRule})}},
       with(kFlags, {{"menuBarRules", rulesData({kUserRule})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store. A flag left by the case before would make a step skip its work.
    clear();
    storeAll(c.before);
    runAll();
    EXPECT_EQ(store().persistentDomain(), c.after) << "after: " << show(store().persistentDomain());
    runAll();  // every later start changes nothing
    // A legacy key left behind by mistake would show here as a rule or theme added twice. Values
    // that could not be migrated are met again and must still be left as they are.
    EXPECT_EQ(store().persistentDomain(), c.after) << "second start";
  }
}

TEST_F(Migrations, UndecodableCustomThemesAreKeptNextToTheMigratedOnes) {
  const auto entries = nlohmann::json::parse(encodeThemeList({custom("a")}));
  // The second entry has an id and a kind but none of the other fields, so it is valid JSON that
  // does not decode as a theme.
  nlohmann::json list = nlohmann::json::array({entries[0], {{"id", "half"}, {"kind", "custom"}}});
  storeAll({{"textSize", 18.0}, {"customThemes", migrationBytes(list.dump())}});
  runAll();
  const auto stored = store().object(keys::customThemes);
  ASSERT_TRUE(stored && stored->asData());
  const auto* text = stored->asData();
  const auto after = nlohmann::json::parse(text->begin(), text->end());
  // Two entries kept and two migrated themes appended, light before dark.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].get<Theme>(), custom("a"));
  EXPECT_EQ(after[1], list[1]);  // the entry that does not decode, exactly as it was
  EXPECT_EQ(after[2].get<Theme>(), migratedLight(18));
  EXPECT_EQ(after[3].get<Theme>(), migratedDark(18));
}

// The exception must not leave the migration, or runAll would throw here. The legacy rules stay
// for a later start, while the app and theme steps still finish, as the flags in kFlags show.
TEST_F(Migrations, AnArchivingFailureLeavesTheLegacyRules) {
  const Dictionary legacy{{"global", Array{"Quit"}}};
  storeAll({{"rules", legacy}});
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  runAll([](const platform::Predicate&) -> ArchivedData { throw std::runtime_error("no"); });
  EXPECT_EQ(store().persistentDomain(), with(kFlags, {{"rules", legacy}}));
}

// Uses the archive functions of the migrations themselves, not the JSON pair above. The predicate
// has an escaped quote, a nested AND and a number, so quoting, brackets and value types must all
// survive.
TEST_F(Migrations, ThePlatformArchiveFormRoundTrips) {
  const auto predicate =
      platform::parsePredicate(R"(title == "a\"b" OR (bundleIdentifier == "x" AND index > 2))");
  ASSERT_TRUE(predicate);
  EXPECT_EQ(unarchivePredicateFromFormat(archivePredicateAsFormat(predicate.value())),
            predicate.value());
  // Two opening brackets do not parse; this form reports that as nullopt, not by throwing.
  EXPECT_EQ(unarchivePredicateFromFormat(ArchivedData{'(', '('}), std::nullopt);
}

}  // namespace
}  // namespace TavrelSettings
