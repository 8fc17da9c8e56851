#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Defaults/DefaultsValue.h"
#include "Platform/Foundation/Predicate.h"

// Conversions of values that older versions stored. Each step reads and writes through the
// user-defaults client (and the bundle client) of the dependency registry, does nothing once its
// flag is set or its input is gone, never reports a failure, and leaves a value it cannot
// convert where it is, so running all of them at every start is harmless.
namespace TavrelSettings {

using ArchivedData = platform::DefaultsValue::Data;
// Turns a predicate into data; throws when it cannot.
using PredicateArchiver = std::function<ArchivedData(const platform::Predicate&)>;
// Turns data back into a predicate: nothing, or a throw, when the data holds none.
using PredicateUnarchiver = std::function<std::optional<platform::Predicate>(const ArchivedData&)>;

// The archive form of this platform: the predicate's format string as UTF-8 text.
ArchivedData archivePredicateAsFormat(const platform::Predicate& predicate);
std::optional<platform::Predicate> unarchivePredicateFromFormat(const ArchivedData& data);

// The disabled applications stored as a dictionary keyed by bundle path become a list of
// bundle identifiers; sets "didMigrateToAppPickerV2". A list of identifiers stays; any other
// value (a list with elements that are not strings, a plain string) keeps the identifiers it
// holds and is itself kept under "globalShortcutExcludedApps.unreadable" (logged).
void migrateToAppPickerV2();

// A legacy "textSize" other than the desktop font size becomes the custom themes
// "migrated-light" and "migrated-dark", selected for both appearances; sets
// "didMigrateToThemesV1". Stored custom themes that do not decode are kept as they are; a text
// size that is not a finite number makes no theme.
void migrateToThemesV1();

// The legacy title lists under `legacyKey` become one archived OR predicate under `targetKey`.
void migrateToRuleEditorV2(std::string_view legacyKey, std::string_view targetKey,
                           const PredicateArchiver& archive);

// The archived predicate under `key` becomes a one-element list of rule dictionaries ("Rule 1").
void migrateToRuleEditorV3(std::string_view key, const PredicateUnarchiver& unarchive,
                           const std::function<std::string()>& makeUUID);

// The rule dictionaries under `key` join the stored "menuBarRules" (rules already stored stay,
// in front; a rule whose id is already stored is not added twice); then `key` is removed.
void migrateToRuleEditorV4(std::string_view key);

// All start-up migrations in their fixed order: the shortcut-table migration with
// `shortcutNames`, then the app-picker, theme and the three rule-editor steps, with this
// platform's archive form and UUIDs from the registry's generator. Main thread, at launch.
void performSettingsMigrations(const std::map<std::string, std::int64_t>& shortcutNames);

}  // namespace TavrelSettings
