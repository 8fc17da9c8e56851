/*
 * Maps menu item roles and invalidity reasons to text and back, decides which items count as
 * listed, evaluates predicates against an application's name and bundle identifier, and hashes
 * menu items. Both mapping directions share the same tables, indexed by enumerator value. An
 * item's hash folds its fields, including its command, validity and children, into one seed in a
 * fixed order.
 */
#include "Packages/MenuBarService/Public/MenuItem.h"

#include "Packages/MenuBarService/Public/MenuBarServiceFetchRequest.h"
#include "Platform/Foundation/Hashing.h"

namespace MenuBarService {

namespace {

// clang-format off
constexpr std::string_view kRoleRawValues[]   = {"app", "menuBar", "menuBarItem", "subMenu", "menuItem"};
constexpr std::string_view kReasonRawValues[] = {"noTitle", "nonCriticalError", "userExcluded"};
// clang-format on

template <class E, std::size_t N>
std::optional<E> fromRaw(const std::string_view (&table)[N], std::string_view raw) {
  // The match is exact and case-sensitive, and its index becomes the enumerator: "userExcluded"
  // sits at index 2 and gives static_cast<E>(2). Text in no entry gives nullopt.
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == raw) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

bool isListedItem(const MenuItem& item) {
  // An item without a role fails the comparison, so it is not listed.
  return item.role == MenuItem::Role::menuItem && item.isEnabled && item.validity.isValid();
}

std::string_view rawValue(MenuItem::Role role) {
  // A new or reordered enumerator needs the same change in the table, or both directions give
  // wrong results.
  return kRoleRawValues[static_cast<int>(role)];
}
std::string_view rawValue(MenuItem::Validity::Reason reason) {
  return kReasonRawValues[static_cast<int>(reason)];
}
std::optional<MenuItem::Role> roleFromRawValue(std::string_view raw) {
  return fromRaw<MenuItem::Role>(kRoleRawValues, raw);
}
std::optional<MenuItem::Validity::Reason> reasonFromRawValue(std::string_view raw) {
  return fromRaw<MenuItem::Validity::Reason>(kReasonRawValues, raw);
}

PredicateProxy::PredicateProxy(std::optional<std::string> appName,
                               std::optional<std::string> bundleIdentifier) {
  object_.appName = std::move(appName);
  object_.bundleIdentifier = std::move(bundleIdentifier);
}

bool PredicateProxy::evaluate(const platform::Predicate& predicate) const {
  return platform::evaluatePredicate(predicate, object_);
}

}  // namespace MenuBarService

using platform::hashCombine;

namespace {

template <class T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
  // The presence flag goes in first, so an empty optional still contributes and differs from one
  // holding an empty string.
  hashCombine(seed, value.has_value());
  if (value) hashCombine(seed, *value);
}

void hashPath(std::size_t& seed, const std::vector<int>& path) {
  // The length marks where the path ends; without it, {1} followed by {2, 3} would feed the same
  // numbers as {1, 2} followed by {3}.
  hashCombine(seed, path.size());
  for (int i : path) hashCombine(seed, i);
}

}  // namespace

std::size_t std::hash<MenuBarService::MenuItem::Command>::operator()(
    const MenuBarService::MenuItem::Command& c) const {
  std::size_t seed = 0;
  hashCombine(seed, c.character);
  hashCombine(seed, c.modifiers);
  return seed;
}

std::size_t std::hash<MenuBarService::MenuItem::Validity>::operator()(
    const MenuBarService::MenuItem::Validity& v) const {
  std::size_t seed = 0;
  hashCombine(seed, v.invalidReason ? 1 : 0);
  if (v.invalidReason) hashCombine(seed, std::string(rawValue(*v.invalidReason)));
  return seed;
}

std::size_t std::hash<MenuBarService::MenuItem>::operator()(
    const MenuBarService::MenuItem& item) const {
  std::size_t seed = 0;
  hashPath(seed, item.id);
  hashOptional(seed, item.title);
  hashCombine(seed, item.path.size());
  for (const auto& p : item.path) hashCombine(seed, p);
  hashCombine(seed, item.depth);
  hashCombine(seed, item.pid);
  hashCombine(seed, item.role.has_value());
  if (item.role) hashCombine(seed, std::string(rawValue(*item.role)));
  hashCombine(seed, item.isEnabled);
  hashOptional(seed, item.mark);
  hashOptional(seed, item.command);
  hashOptional(seed, item.commandLabel);
  hashCombine(seed, item.validity);
  hashOptional(seed, item.url);
  hashOptional(seed, item.identifier);
  hashCombine(seed, item.parent.has_value());
  if (item.parent) hashPath(seed, *item.parent);
  hashCombine(seed, item.children.size());
  for (const auto& child : item.children) hashCombine(seed, child);
  return seed;
}
