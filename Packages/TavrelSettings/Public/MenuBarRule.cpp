/*
 * Builds rules and turns them into and out of string dictionaries and JSON. The dictionary, drag
 * text and JSON readers all end in `make`, which stores the id only after `canonicalUUIDString`
 * accepts it, so a rule read from outside has an upper-case id. Bad input gives an empty optional,
 * except in `from_json`, which throws; `fromDragText` catches that and returns nothing.
 */
#include "Packages/TavrelSettings/Public/MenuBarRule.h"

#include <cctype>

#include <nlohmann/json.hpp>

namespace TavrelSettings {
namespace {

// `at` throws out_of_range for a missing key; a value of another type gets the type_error thrown
// here, whose message names the key.
std::string requiredString(const nlohmann::json& json, const char* key) {
  const auto& v = json.at(key);
  if (!v.is_string()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &json);
  }
  return v.get<std::string>();
}

// A plain `json` object sorts its keys, which would put "description" before "id"; `ordered_json`
// keeps the order of insertion.
nlohmann::ordered_json orderedRuleJson(const MenuBarRule& rule) {
  nlohmann::ordered_json json;
  json["id"] = rule.id;
  json["description"] = rule.description;
  json["predicate"] = rule.predicate;
  return json;
}

}  // namespace

std::optional<std::string> canonicalUUIDString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The character functions are undefined for negative values, so a byte above 127 must become
    // unsigned first.
    const auto c = static_cast<unsigned char>(out[i]);
    if (dash ? c != '-' : std::isxdigit(c) == 0) return std::nullopt;
    out[i] = static_cast<char>(std::toupper(c));
  }
  return out;
}

std::optional<MenuBarRule> MenuBarRule::make(std::string_view id, std::string description,
                                             std::optional<std::string> predicate) {
  auto canonical = canonicalUUIDString(id);
  if (!canonical) return std::nullopt;
  MenuBarRule rule;
  rule.id = std::move(*canonical);
  rule.description = std::move(description);
  if (predicate) rule.predicate = std::move(*predicate);
  return rule;
}

MenuBarRule::Dictionary MenuBarRule::rawValue() const {
  return {{"description", description}, {"predicate", predicate}, {"id", id}};
}

std::optional<MenuBarRule> MenuBarRule::fromRawValue(const Dictionary& dictionary) {
  const auto description = dictionary.find("description");
  const auto predicate = dictionary.find("predicate");
  const auto id = dictionary.find("id");
  if (description == dictionary.end() || predicate == dictionary.end() || id == dictionary.end()) {
    return std::nullopt;
  }
  return make(id->second, description->second, predicate->second);
}

std::string MenuBarRule::dragText() const {
  return orderedRuleJson(*this).dump();
}

std::optional<MenuBarRule> MenuBarRule::fromDragText(std::string_view text) {
  // With `false` as the last argument a syntax error gives a discarded value instead of a throw.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return json.get<MenuBarRule>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void to_json(nlohmann::json& json, const MenuBarRule& rule) {
  json = nlohmann::json{
      {"id", rule.id}, {"description", rule.description}, {"predicate", rule.predicate}};
}

void from_json(const nlohmann::json& json, MenuBarRule& rule) {
  const std::string id = requiredString(json, "id");
  auto made =
      MenuBarRule::make(id, requiredString(json, "description"), requiredString(json, "predicate"));
  if (!made) throw nlohmann::json::other_error::create(501, "id is not a UUID", &json);
  // Assigned last, so a throw above leaves the caller's `rule` unchanged.
  rule = std::move(*made);
}

}  // namespace TavrelSettings
