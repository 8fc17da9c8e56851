/*
 * Rewrites stored settings from older layouts, one step per change of layout. A step reads its
 * input, builds the new value in memory, stores it, and only then removes the old key or sets its
 * flag, so a conversion that fails early leaves the input for another start. The app-picker and
 * theme steps are guarded by flags; the rule steps go by what is stored under their keys. The
 * three rule steps form a chain: V2 writes an archived predicate, V3 replaces it under the same
 * key with a list of rules, and V4 moves that list in with the current rules.
 */
#include "Packages/TavrelSettings/Public/Migrations/Migrations.h"

#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"

namespace TavrelSettings {
namespace {

using platform::DefaultsValue;
using platform::Predicate;
using platform::PredicateKeyPath;

const platform::Logger& log() {
  static const platform::Logger logger(platform::logs::settings);
  return logger;
}

std::string key(std::string_view k) {
  return std::string(k);
}

// A list whose every element is a string; nothing otherwise.
std::optional<std::vector<std::string>> stringList(const DefaultsValue& value) {
  const auto* array = value.asArray();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *array) {
    const auto* s = element.asString();
    // One element of another type rejects the whole list; a shortened list would look complete to
    // the caller.
    if (s == nullptr) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

// `title == "<title>"` for each title, joined with OR (an OR of none for no titles).
Predicate titlesPredicate(const std::vector<std::string>& titles) {
  std::vector<Predicate> comparisons;
  for (const auto& title : titles) {
    auto made = platform::makeComparison(PredicateKeyPath::title,
                                         platform::PredicateOperator::equalTo, title);
    // A title that cannot be made into a comparison is left out, and the others still count.
    if (made) comparisons.push_back(std::move(made.value()));
  }
  return Predicate::orPredicate(std::move(comparisons));
}

// The view borrows the bytes of `data`, which must outlive it.
std::string_view asText(const ArchivedData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

ArchivedData asData(std::string_view text) {
  return ArchivedData(text.begin(), text.end());
}

// The stored "customThemes" merged with `additions` by id (replaced in place, else appended).
// Entries that do not decode as themes stay exactly as stored, in their places. Nothing when
// the stored value is not a JSON array at all: then there is nothing safe to add to.
std::optional<std::string> mergedThemeList(const std::optional<ArchivedData>& stored,
                                           const std::vector<Theme>& additions) {
  // The ordered type keeps the keys of each stored entry in their sequence when the list is
  // written back.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (stored) {
    const std::string_view text = asText(*stored);
    list = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
  }
  std::size_t kept = 0;
  for (const auto& theme : additions) {
    // `encodeThemeList` yields the text of a JSON array, so a list of one is encoded and its
    // element 0 taken. This gives the new entry the same form as the stored ones.
    nlohmann::ordered_json encoded = nlohmann::ordered_json::parse(encodeThemeList({theme}))[0];
    bool replaced = false;
    for (auto& entry : list) {
      Theme existing;
      try {
        // The detour through text turns the ordered entry into the plain `json` that `Theme` is
        // read from. An entry that does not decode has no id to compare and is passed over.
        existing = nlohmann::json::parse(entry.dump()).get<Theme>();
      } catch (const nlohmann::json::exception&) {
        continue;
      }
      if (existing.id == theme.id) {
        entry = encoded;
        replaced = true;
        // Only the first entry with the id is replaced. For stored ids a, b and an addition b, the
        // list stays a, b with new contents in second place; an addition c would go to the end.
        break;
      }
    }
    if (!replaced) list.push_back(std::move(encoded));
  }
  for (const auto& entry : list) {
    try {
      (void)nlohmann::json::parse(entry.dump()).get<Theme>();
    } catch (const nlohmann::json::exception&) {
      // Counted for the log entry only; these entries remain in the list.
      ++kept;
    }
  }
  if (kept > 0) {
    log().error("Kept " + std::to_string(kept) +
                " stored custom theme(s) that do not decode while adding the migrated themes");
  }
  return list.dump();
}

// A list of dictionaries from string to string, as stored under "menuBarPredicate".
std::optional<std::vector<MenuBarRule::Dictionary>> ruleDictionaries(
    const DefaultsValue::Array& array) {
  std::vector<MenuBarRule::Dictionary> out;
  for (const auto& element : array) {
    const auto* dictionary = element.asDictionary();
    if (dictionary == nullptr) return std::nullopt;
    MenuBarRule::Dictionary strings;
    for (const auto& [k, v] : *dictionary) {
      const auto* s = v.asString();
      // All or nothing: one value that is not a string rejects every rule, so the caller can leave
      // the stored list whole.
      if (s == nullptr) return std::nullopt;
      strings.emplace(k, *s);
    }
    out.push_back(std::move(strings));
  }
  return out;
}

}  // namespace

ArchivedData archivePredicateAsFormat(const Predicate& predicate) {
  return asData(platform::formatPredicate(predicate));
}

std::optional<Predicate> unarchivePredicateFromFormat(const ArchivedData& data) {
  auto parsed = platform::parsePredicate(asText(data));
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

void migrateToAppPickerV2() {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  if (defaults.bool_(key(keys::didMigrateToAppPickerV2))) return;
  const std::string listKey = key(keys::globalShortcutExcludedApps);
  const auto stored = defaults.object(listKey);
  DefaultsValue::Array identifiers;
  // With nothing stored, `legacy` is null and the `else if` fails too, so an empty list is written
  // and the flag set.
  if (const auto* legacy = stored ? stored->asDictionary() : nullptr) {
    auto bundles = platform::dependency<QuorKit::BundleClient>();
    for (const auto& [path, ignored] : *legacy) {
      auto bundle = bundles.initWithPath(path);
      // Only the paths matter here; the values of the dictionary are ignored. With two paths of
      // which one yields a bundle with an identifier, the list gets one element.
      if (bundle && bundle->identifier) identifiers.emplace_back(*bundle->identifier);
    }
  } else if (stored) {
    // A list of identifiers already there (the flag was lost, or a newer version wrote it) is the
    // user's current choice. Whatever else is stored is the user's too: the identifiers that read
    // stay, and the value as it was is kept aside rather than written over.
    if (const auto* list = stored->asArray()) {
      for (const auto& element : *list) {
        if (element.asString()) identifiers.push_back(element);
      }
      // Equal sizes mean that no element was dropped, which also holds for an empty list, so the
      // value stays untouched. Three elements with two strings give 2 against 3 and go on to be
      // set aside.
      if (identifiers.size() == list->size()) {
        defaults.setBool(true, key(keys::didMigrateToAppPickerV2));
        return;
      }
    }
    const std::string aside = unreadableKey(listKey);
    // A value already set aside is not overwritten, so the first one kept survives.
    if (!defaults.object(aside)) defaults.setAny(*stored, aside);
    log().error("\"" + listKey + "\" held " + stored->description().substr(0, 200) + "; kept " +
                std::to_string(identifiers.size()) + " identifier(s) and the value under \"" +
                aside + "\"");
  }
  // The list is stored before the flag. If the run ends between the two, the next one finds a list
  // made only of strings and just sets the flag.
  defaults.setAny(DefaultsValue(std::move(identifiers)), listKey);
  defaults.setBool(true, key(keys::didMigrateToAppPickerV2));
}

void migrateToThemesV1() {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  if (defaults.bool_(key(keys::didMigrateToThemesV1))) return;
  double size = defaults.double_(key(keys::textSize));
  if (!std::isfinite(size)) {
    // A theme's text size is a JSON number, which cannot be infinite or NaN: such a theme would
    // make the whole stored list undecodable.
    log().error("The legacy text size is not a finite number; no theme is made from it");
    // Zero fails the test below, so no theme is made, yet the old key is still removed and the
    // flag set.
    size = 0;
  }
  // Zero, a negative size and the system size need no theme of their own. If the system size were
  // 13, a stored 15 would make two themes and a stored 13 none.
  if (size > 0 && size != systemFontSize()) {
    Theme light = systemLightTheme();
    // The ids are fixed, so a repeated run replaces these two themes in the list instead of adding
    // two more.
    light.id = "migrated-light";
    light.kind = Theme::Kind::custom;
    light.name = "Migrated Light";
    light.textSize = size;
    Theme dark = systemDarkTheme();
    dark.id = "migrated-dark";
    dark.kind = Theme::Kind::custom;
    dark.name = "Migrated Dark";
    dark.textSize = size;
    std::optional<std::string> merged;
    try {
      merged = mergedThemeList(defaults.data(key(keys::customThemes)), {light, dark});
    } catch (const nlohmann::json::exception& error) {
      log().error(std::string("Cannot encode the migrated themes: ") + error.what());
      // As an encoding failure: skip the writes, finish the step.
      defaults.removeObject(key(keys::textSize));
      defaults.setBool(true, key(keys::didMigrateToThemesV1));
      return;
    }
    if (!merged) {
      // Unreadable stored themes are the user's data: keep them, and the text size, and try
      // again at the next start.
      log().error("The stored custom themes are not a theme list; the text size stays for later");
      return;
    }
    // The list goes in before the two selections, which refer to its themes by id.
    defaults.setAny(DefaultsValue(asData(*merged)), key(keys::customThemes));
    defaults.setAny(DefaultsValue(light.id), key(keys::selectedLightTheme));
    defaults.setAny(DefaultsValue(dark.id), key(keys::selectedDarkTheme));
  }
  // Reached with or without new themes. The old size goes only now because the themes are derived
  // from it.
  defaults.removeObject(key(keys::textSize));
  defaults.setBool(true, key(keys::didMigrateToThemesV1));
}

void migrateToRuleEditorV2(std::string_view legacyKey, std::string_view targetKey,
                           const PredicateArchiver& archive) {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  auto legacy = defaults.dictionary(key(legacyKey));
  // The legacy key serves as the flag: it is removed at the end, and without it there is nothing
  // to do.
  if (!legacy) return;
  std::vector<std::string> global;
  if (auto it = legacy->find("global"); it != legacy->end()) {
    // A "global" value that is not a list of strings counts as no titles and does not stop the
    // step.
    global = stringList(it->second).value_or(std::vector<std::string>{});
  }
  // The global titles stand alone, so they apply in every application; each application adds an
  // AND of its identifier and its titles. Global "A" and titles "B" for x give: title is A, or
  // identifier is x and title is B.
  std::vector<Predicate> parts{titlesPredicate(global)};
  if (auto it = legacy->find("apps"); it != legacy->end()) {
    // Collected before any predicate is built, so that one bad entry can still discard those read
    // earlier.
    std::vector<std::pair<std::string, std::vector<std::string>>> apps;
    if (const auto* dictionary = it->second.asDictionary()) {
      for (const auto& [bundleIdentifier, titles] : *dictionary) {
        auto list = stringList(titles);
        if (!list) {  // not a dictionary of title lists: no per-application rules at all
          apps.clear();
          break;
        }
        apps.emplace_back(bundleIdentifier, std::move(*list));
      }
    }
    for (const auto& [bundleIdentifier, titles] : apps) {
      auto app = platform::makeComparison(PredicateKeyPath::bundleIdentifier,
                                          platform::PredicateOperator::equalTo, bundleIdentifier);
      // Without the identifier comparison the titles would match in every application, so the
      // whole entry is skipped.
      if (!app) continue;
      parts.push_back(Predicate::andPredicate({std::move(app.value()), titlesPredicate(titles)}));
    }
  }
  ArchivedData data;
  try {
    data = archive(Predicate::orPredicate(std::move(parts)));
  } catch (const std::exception& error) {
    log().error(std::string("Cannot archive the legacy rules: ") + error.what());
    // Returning before the writes keeps the legacy key, so the next start tries again.
    return;
  }
  // Stored first, removed second: the legacy lists must not disappear before their replacement
  // exists.
  defaults.setAny(DefaultsValue(std::move(data)), key(targetKey));
  defaults.removeObject(key(legacyKey));
}

void migrateToRuleEditorV3(std::string_view k, const PredicateUnarchiver& unarchive,
                           const std::function<std::string()>& makeUUID) {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  auto data = defaults.data(key(k));
  if (!data) return;
  std::optional<Predicate> predicate;
  try {
    predicate = unarchive(*data);
  } catch (const std::exception& error) {
    log().error(std::string("Cannot unarchive the stored rule predicate: ") + error.what());
    return;
  }
  // Data that holds no predicate stays as it is.
  if (!predicate) return;
  // A rule holds its predicate as text, hence the formatting. `makeUUID` must return the
  // 8-4-4-4-12 form; with other text `make` gives nothing and the stored data stays.
  auto rule = MenuBarRule::make(makeUUID(), "Rule 1", platform::formatPredicate(*predicate));
  if (!rule) return;
  DefaultsValue::Dictionary dictionary;
  for (const auto& [name, value] : rule->rawValue()) dictionary.emplace(name, value);
  // The list takes the place of the data under the same key, so a single write both stores the
  // result and retires the input.
  defaults.setAny(DefaultsValue(DefaultsValue::Array{DefaultsValue(std::move(dictionary))}),
                  key(k));
}

void migrateToRuleEditorV4(std::string_view k) {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  auto array = defaults.array(key(k));
  if (!array) return;
  auto incoming = ruleDictionaries(*array);
  // Checked before the current rules are read, so a malformed legacy list changes nothing.
  if (!incoming) return;

  // Rules already stored (edited in the rule editor since) come first and are never dropped.
  RuleDictionaries merged;
  if (auto stored = defaults.object(key(keys::menuBarRules))) {
    auto decoded = RuleListCodec::decode(*stored);
    if (!decoded) {
      log().error("The stored rules do not decode; the legacy rules wait under \"" + key(k) + "\"");
      return;
    }
    merged = std::move(*decoded);
  }
  std::set<std::string> ids;
  for (const auto& entry : merged) {
    // A stored rule without an id stays in `merged` but cannot exclude an incoming one.
    if (auto it = entry.dictionary.find("id"); it != entry.dictionary.end()) ids.insert(it->second);
  }
  for (auto& rule : *incoming) {
    auto it = rule.find("id");
    // With A stored and A, B and a rule without an id incoming, A is skipped and the other two are
    // appended.
    if (it != rule.end() && ids.count(it->second) > 0) continue;
    merged.push_back(std::move(rule));
  }
  std::optional<DefaultsValue> encoded;
  try {
    encoded = RuleListCodec::encode(merged);
  } catch (const nlohmann::json::exception& error) {
    log().error(std::string("Cannot serialise the legacy rules: ") + error.what());
    return;
  }
  defaults.setAny(std::move(encoded), key(keys::menuBarRules));
  // Removed after the merged list is stored. If the run ends in between, the next one finds the
  // ids already there and skips those rules.
  defaults.removeObject(key(k));
}

void performSettingsMigrations(const std::map<std::string, std::int64_t>& shortcutNames) {
  QuorKit::migrateShortcutNamesToIDs(shortcutNames);
  migrateToAppPickerV2();
  migrateToThemesV1();
  // The rule steps must run in this order, since each reads what the one before left; the oldest
  // layout then reaches the current one in a single start. The archiver here and the unarchiver
  // passed to V3 have to be a matching pair.
  migrateToRuleEditorV2(keys::rules, keys::menuBarPredicate, archivePredicateAsFormat);
  auto uuid = platform::dependency<platform::UUIDGenerator>();
  migrateToRuleEditorV3(keys::menuBarPredicate, unarchivePredicateFromFormat, uuid.generate);
  migrateToRuleEditorV4(keys::menuBarPredicate);
}

}  // namespace TavrelSettings
