#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Platform/Defaults/Shared.h"
#include "QuorKitPrivate/PermissionsKit/Permission.h"

// Every persisted setting of the application: its defaults key, type, default and stored form.
// Bind a setting with `platform::Shared<T> v(someSetting());` — holders of the same declaration
// share one value; `v.get()` reads, `v.withLock(...)`/`v.set(...)` write at once, and
// `v.values()` (or `v.subscribe(...)`) is the key's change stream, which also carries writes
// made directly through the user-defaults client (the migrations).
// Binding or reading never writes: a legacy value under a key stays for the migrations.
namespace TavrelSettings {

namespace keys {
// clang-format off
inline constexpr std::string_view clearSearchStateImmediately = "clearSearchStateImmediately";
inline constexpr std::string_view showSubtitles               = "showSubtitles";
inline constexpr std::string_view showCountBadge              = "showCountBadge";
inline constexpr std::string_view selectedLightTheme          = "selectedLightTheme";
inline constexpr std::string_view selectedDarkTheme           = "selectedDarkTheme";
inline constexpr std::string_view customThemes                = "customThemes";
inline constexpr std::string_view globalShortcutExcludedApps  = "globalShortcutExcludedApps";
inline constexpr std::string_view menuBarRules                = "menuBarRules";
inline constexpr std::string_view didMigrateToAppPickerV2     = "didMigrateToAppPickerV2";
inline constexpr std::string_view didMigrateToThemesV1        = "didMigrateToThemesV1";
// Legacy keys, read (and removed) by the migrations only.
inline constexpr std::string_view textSize                    = "textSize";
inline constexpr std::string_view rules                       = "rules";
inline constexpr std::string_view menuBarPredicate            = "menuBarPredicate";
// clang-format on
}  // namespace keys

// "customThemes": data holding a JSON array of theme objects. Reads as no themes when the data
// is not JSON, any theme does not decode, or two themes share an id (logged, never partial).
struct CustomThemesCodec {
  static std::optional<std::vector<Theme>> decode(const platform::DefaultsValue& value);
  static std::optional<platform::DefaultsValue> encode(const std::vector<Theme>& themes);
};

// Where a stored value that cannot be read is kept before its key is written over:
// "<key>.unreadable". The first value kept there stays.
std::string unreadableKey(std::string_view key);

// Before a write of `key`: a stored value that `readable` refuses is copied to its unreadable key
// (logged) instead of being overwritten, unless that key already holds one. Returns whether
// something was copied.
bool setAsideUnreadable(
    std::string_view key, const std::function<bool(const platform::DefaultsValue&)>& readable,
    const std::shared_ptr<platform::DefaultsStore>& store = platform::DefaultsStore::standard());

// The same for "customThemes" (a value that does not decode reads as no themes).
bool setAsideUnreadableCustomThemes(
    const std::shared_ptr<platform::DefaultsStore>& store = platform::DefaultsStore::standard());
inline constexpr std::string_view kUnreadableCustomThemesKey = "customThemes.unreadable";

// One entry of the stored rule list: the dictionary form of a rule, or, for an entry that is not
// an object of strings (a value of another type, an entry that is no object), that entry's JSON
// text exactly as it was read, so that writing the list back never loses it.
struct StoredRuleEntry {
  MenuBarRule::Dictionary dictionary;  // the text members (of an unreadable entry too, to name it)
  std::string unreadableJSON;          // empty for an object of strings

  StoredRuleEntry() = default;
  StoredRuleEntry(MenuBarRule::Dictionary dictionary)  // NOLINT: every dictionary is an entry
      : dictionary(std::move(dictionary)) {}
  bool operator==(const StoredRuleEntry&) const = default;
};
void to_json(nlohmann::json& json, const StoredRuleEntry& entry);
// Never throws: what is not an object of strings is kept as text.
void from_json(const nlohmann::json& json, StoredRuleEntry& entry);

using RuleDictionaries = std::vector<StoredRuleEntry>;

// "menuBarRules": data holding a JSON array of rule entries. Reads as no rules when the data is not
// a JSON array (logged; a write of the rules sets that value aside first); entries that are not
// rules are kept in their places (logged) for the Rules pane to show as invalid.
struct RuleListCodec {
  static std::optional<RuleDictionaries> decode(const platform::DefaultsValue& value);
  static std::optional<platform::DefaultsValue> encode(const RuleDictionaries& rules);
};

// clang-format off
platform::AppStorageKey<bool>                                  clearSearchStateImmediatelySetting();  // false
platform::AppStorageKey<bool>                                  showSubtitlesSetting();                // true
platform::AppStorageKey<bool>                                  showCountBadgeSetting();               // true
platform::AppStorageKey<std::string>                           selectedLightThemeSetting();           // "default-light"
platform::AppStorageKey<std::string>                           selectedDarkThemeSetting();            // "default-dark"
platform::AppStorageKey<std::vector<Theme>, CustomThemesCodec> customThemesSetting();                 // none
platform::AppStorageKey<std::vector<std::string>>              globalShortcutExcludedAppsSetting();   // none
platform::AppStorageKey<RuleDictionaries, RuleListCodec>       menuBarRulesSetting();                 // none
// clang-format on

// The rules of a stored list, skipping entries that are not rules.
std::vector<MenuBarRule> rulesFromDictionaries(const RuleDictionaries& dictionaries);
// The predicates of the stored rules that can apply: a rule whose predicate does not parse is left
// out (logged once per text), so that it cannot cost every menu of every application its read.
std::vector<std::string> applicableRulePredicates(const RuleDictionaries& dictionaries);
// Why `predicate` cannot be applied, or "" when it parses.
std::string rulePredicateProblem(const std::string& predicate);
RuleDictionaries dictionariesFromRules(const std::vector<MenuBarRule>& rules);

// The help page on the product's web site (written once, here), and its sections for the Rules
// and Scripts panes.
std::string helpURL();
std::string ruleEditorHelpURL();
std::string scriptsHelpURL();

// The permissions the application asks for: accessibility, required.
const std::vector<QuorKitPrivate::Permission>& requiredPermissions();

}  // namespace TavrelSettings
