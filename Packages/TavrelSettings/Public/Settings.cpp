/*
 * Turns stored user defaults into typed settings and back. The setting functions pair a key with a
 * default, while themes and rules go through codecs whose decoding answers unreadable data with
 * nothing. Rule entries that are not objects of text travel along as JSON text, so a decoded list
 * can be encoded again without losing them. The set-aside functions have to run before a key is
 * overwritten, because they copy what the store still holds. Rules are narrowed in two steps:
 * entries that form a rule, then those whose predicate parses.
 */
#include "Packages/TavrelSettings/Public/Settings.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/JsonFile.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Logging/Logger.h"

namespace TavrelSettings {
namespace {

constexpr std::string_view kHelpPage = "https://tavrel.quenmoss.com/help";

// T is deduced from the default unless it is spelled out, so the default must have the exact
// stored type. That is why the theme ID constants are wrapped in std::string by the callers.
template <class T, class Codec = platform::DefaultsCodec<T>>
platform::AppStorageKey<T, Codec> declare(std::string_view key, T defaultValue) {
  return platform::AppStorageKey<T, Codec>{std::string(key), std::move(defaultValue), nullptr};
}

}  // namespace

// A value that is not data gives nothing without a log line; only data that fails to decode is
// reported.
std::optional<std::vector<Theme>> CustomThemesCodec::decode(const platform::DefaultsValue& value) {
  const auto* data = value.asData();
  if (data == nullptr) return std::nullopt;
  auto themes =
      decodeThemeList(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!themes) {
    platform::Logger(platform::logs::settings)
        .error("The stored custom themes do not decode; they read as none and stay stored");
  }
  return themes;
}

std::optional<platform::DefaultsValue> CustomThemesCodec::encode(const std::vector<Theme>& themes) {
  const std::string text = encodeThemeList(themes);
  return platform::DefaultsValue(platform::DefaultsValue::Data(text.begin(), text.end()));
}

std::string unreadableKey(std::string_view key) {
  return std::string(key) + ".unreadable";
}

// A value under "customThemes", for example, is copied to "customThemes.unreadable". The key
// itself is left alone. False means that nothing was stored, that the value was readable, or that
// an earlier copy already holds the place.
bool setAsideUnreadable(std::string_view key,
                        const std::function<bool(const platform::DefaultsValue&)>& readable,
                        const std::shared_ptr<platform::DefaultsStore>& store) {
  auto stored = store->object(key);
  if (!stored || readable(*stored)) return false;
  const std::string aside = unreadableKey(key);
  if (store->object(aside)) return false;  // the first one found stays
  store->set(aside, std::move(*stored));
  platform::Logger(platform::logs::settings)
      .error("Kept the unreadable value of \"" + std::string(key) + "\" under \"" + aside +
             "\" before storing a new one");
  return true;
}

bool setAsideUnreadableCustomThemes(const std::shared_ptr<platform::DefaultsStore>& store) {
  return setAsideUnreadable(
      keys::customThemes,
      [](const platform::DefaultsValue& value) {
        // Using the codec itself keeps "unreadable" here the same as "reads as no themes" there;
        // its own error is logged as well.
        return CustomThemesCodec::decode(value).has_value();
      },
      store);
}

platform::AppStorageKey<bool> clearSearchStateImmediatelySetting() {
  return declare(keys::clearSearchStateImmediately, false);
}
platform::AppStorageKey<bool> showSubtitlesSetting() {
  return declare(keys::showSubtitles, true);
}
platform::AppStorageKey<bool> showCountBadgeSetting() {
  return declare(keys::showCountBadge, true);
}
platform::AppStorageKey<std::string> selectedLightThemeSetting() {
  return declare(keys::selectedLightTheme, std::string(kDefaultLightThemeID));
}
platform::AppStorageKey<std::string> selectedDarkThemeSetting() {
  return declare(keys::selectedDarkTheme, std::string(kDefaultDarkThemeID));
}
platform::AppStorageKey<std::vector<Theme>, CustomThemesCodec> customThemesSetting() {
  // An empty {} gives no type to deduce, so the type and the codec are both spelled out.
  return declare<std::vector<Theme>, CustomThemesCodec>(keys::customThemes, {});
}
platform::AppStorageKey<std::vector<std::string>> globalShortcutExcludedAppsSetting() {
  return declare(keys::globalShortcutExcludedApps, std::vector<std::string>{});
}
void to_json(nlohmann::json& json, const StoredRuleEntry& entry) {
  if (entry.unreadableJSON.empty()) {
    json = entry.dictionary;
  } else {
    json = nlohmann::json::parse(entry.unreadableJSON, nullptr, /*allow_exceptions=*/false);
  }
}

// {"a": "x", "b": 3} leaves "a" in the dictionary and the whole object in unreadableJSON. The loop
// goes on after a member that is not text, so that later text members are still gathered. An empty
// object counts as readable, with an empty dictionary.
void from_json(const nlohmann::json& json, StoredRuleEntry& entry) {
  entry = {};
  bool strings = json.is_object();
  if (strings) {
    for (const auto& [key, value] : json.items()) {
      if (value.is_string()) {
        entry.dictionary.emplace(key, value.get<std::string>());
      } else {
        strings = false;
      }
    }
  }
  if (!strings) {
    // With the replace handler, dump() substitutes invalid UTF-8 where the default handler would
    // throw.
    entry.unreadableJSON = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::optional<RuleDictionaries> RuleListCodec::decode(const platform::DefaultsValue& value) {
  const auto* data = value.asData();
  // Starts as null, so a value that is not data, nesting that is too deep and text that does not
  // parse all end in the same branch below.
  nlohmann::json json;
  // An entry kept as text is written out recursively: deeper nesting than a settings file may
  // have is no rule list.
  if (data != nullptr && platform::jsonNestingDepth({reinterpret_cast<const char*>(data->data()),
                                                     data->size()}) <= platform::kMaxJsonNesting) {
    json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
  }
  if (!json.is_array()) {
    platform::Logger(platform::logs::settings)
        .error("The stored rules are not a list; they read as none and are kept under \"" +
               unreadableKey(keys::menuBarRules) + "\" when rules are next stored");
    return std::nullopt;
  }
  auto rules = json.get<RuleDictionaries>();
  const auto unreadable = std::count_if(
      rules.begin(), rules.end(), [](const auto& entry) { return !entry.unreadableJSON.empty(); });
  if (unreadable > 0) {
    platform::Logger(platform::logs::settings)
        .error(std::to_string(unreadable) +
               " stored rule(s) are not objects of text; they are kept as they are");
  }
  return rules;
}

std::optional<platform::DefaultsValue> RuleListCodec::encode(const RuleDictionaries& rules) {
  return platform::JsonDataCodec<RuleDictionaries>::encode(rules);
}

platform::AppStorageKey<RuleDictionaries, RuleListCodec> menuBarRulesSetting() {
  return declare<RuleDictionaries, RuleListCodec>(keys::menuBarRules, {});
}

std::vector<MenuBarRule> rulesFromDictionaries(const RuleDictionaries& dictionaries) {
  std::vector<MenuBarRule> rules;
  for (const auto& entry : dictionaries) {
    // The dictionary of such an entry may hold some text members and could pass for a rule, so
    // this test must come before the conversion.
    if (!entry.unreadableJSON.empty()) continue;
    if (auto rule = MenuBarRule::fromRawValue(entry.dictionary)) rules.push_back(std::move(*rule));
  }
  return rules;
}

std::string rulePredicateProblem(const std::string& predicate) {
  auto parsed = platform::parsePredicate(predicate);
  return parsed ? std::string() : parsed.error().message;
}

std::vector<std::string> applicableRulePredicates(const RuleDictionaries& dictionaries) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  std::vector<std::string> predicates;
  for (auto& rule : rulesFromDictionaries(dictionaries)) {
    const std::string problem = rulePredicateProblem(rule.predicate);
    if (problem.empty()) {
      predicates.push_back(std::move(rule.predicate));
      continue;
    }
    // The set of logged texts is shared by all calls, on whatever thread, and lives as long as the
    // process. Rules that parse never take the lock.
    std::lock_guard lock(mutex);
    // Two rules with the same faulty predicate are both left out, but only the first is named in
    // the log.
    if (logged.insert(rule.predicate).second) {
      platform::Logger(platform::logs::settings)
          .error("The rule \"" + rule.description +
                 "\" is left out: its condition does not parse (" + problem + ")");
    }
  }
  return predicates;
}

// The result holds readable entries only. Entries that rulesFromDictionaries skipped do not come
// back through here, so a list that must keep them has to be edited as RuleDictionaries.
RuleDictionaries dictionariesFromRules(const std::vector<MenuBarRule>& rules) {
  RuleDictionaries out;
  out.reserve(rules.size());
  for (const auto& rule : rules) out.push_back(rule.rawValue());
  return out;
}

std::string helpURL() {
  return std::string(kHelpPage);
}
std::string ruleEditorHelpURL() {
  return std::string(kHelpPage) + "#using-the-rule-editor";
}
std::string scriptsHelpURL() {
  return std::string(kHelpPage) + "#adding-scripts";
}

const std::vector<QuorKitPrivate::Permission>& requiredPermissions() {
  static const std::vector<QuorKitPrivate::Permission> permissions{
      {QuorKitPrivate::Permission::Kind::accessibility,
       "Needed to obtain menu items and metadata (like titles), and to click on them.", true,
       std::nullopt}};
  return permissions;
}

}  // namespace TavrelSettings
