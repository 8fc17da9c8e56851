#include "Packages/MenuBarService/Public/MenuBarError.h"

#include <utility>

namespace MenuBarService {

namespace {

struct ErrorText {
  std::string_view name;
  std::string_view message;
};

// The texts are shown to the user byte for byte: U+2026 ellipsis, U+2013 dash, U+2019 apostrophe.
// clang-format off
constexpr ErrorText kErrorTexts[] = {
  {"apiDisabled",     "No Accessibility permissions. Grant access in System Settings\u2026"},
  {"invalidMenuBar",  "This app has no menu bar, or a non\u2013standard one."},
  {"rulesTooStrict",  "Menu items found but all have been excluded because of your rules. Consider relaxing them."},
  {"timedOut",        "This app is busy or unresponsive. Please try again later."},
  {"elementNotFound", "Failed to select this menu item. Please try again later."},
  {"elementDisabled", "Failed to click this menu item because it\u2019s disabled. Please try again later."},
  {"unknown",         "Failed to click this menu item because of an unknown error. Please try again later."},
};
// clang-format on

}  // namespace

std::string_view MenuBarError::message() const {
  return kErrorTexts[value].message;
}
std::string_view MenuBarError::name() const {
  return kErrorTexts[value].name;
}
// Each message is a literal of the table, so it is null-terminated.
const char* MenuBarError::what() const noexcept {
  return kErrorTexts[value].message.data();
}

InvalidRuleError::InvalidRuleError(std::size_t index, std::string rule,
                                   platform::PredicateError error)
    : index(index), rule(std::move(rule)), error(std::move(error)) {
  text = "Invalid rule " + platform::quotedPredicateString(this->rule) + ": " + this->error.message;
}

}  // namespace MenuBarService
