#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace TavrelSettings {

// The predicate of a new rule: excludes the menus of an application without a name or id.
inline constexpr std::string_view kDefaultRulePredicate =
    R"(appName == "" OR bundleIdentifier == "")";

// The canonical (upper-case) text of a UUID written as 8-4-4-4-12 hexadecimal digits, in either
// letter case; nothing for any other text.
std::optional<std::string> canonicalUUIDString(std::string_view text);

// One exclusion rule: the menu items its predicate matches are left out of the search, with
// everything inside them. The predicate is kept as text; it is parsed where rules are applied.
struct MenuBarRule {
  using Dictionary = std::map<std::string, std::string>;

  std::string id;  // a UUID in canonical text form; the rule's identity
  std::string description;
  std::string predicate = std::string(kDefaultRulePredicate);

  // `id` must be a UUID (it is stored in canonical form); nothing otherwise.
  static std::optional<MenuBarRule> make(std::string_view id, std::string description,
                                         std::optional<std::string> predicate = std::nullopt);

  // The stored form: exactly "description", "predicate" and "id".
  Dictionary rawValue() const;
  // Nothing when a key is missing or "id" is not a UUID; further keys are ignored.
  static std::optional<MenuBarRule> fromRawValue(const Dictionary& dictionary);

  // The drag-and-drop text: the JSON object {"id", "description", "predicate"} in that order.
  std::string dragText() const;
  static std::optional<MenuBarRule> fromDragText(std::string_view text);

  bool operator==(const MenuBarRule&) const = default;
};

// JSON object form; from_json throws nlohmann::json exceptions for a missing key, a value that
// is not a string, or an id that is not a UUID.
void to_json(nlohmann::json& json, const MenuBarRule& rule);
void from_json(const nlohmann::json& json, MenuBarRule& rule);

}  // namespace TavrelSettings
