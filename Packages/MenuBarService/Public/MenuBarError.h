#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Predicate.h"

namespace MenuBarService {

// The one error of the engine's fetch, press, reveal and Help-menu search. `message()` is the
// user-facing text, shown unchanged by the panel and by tavrel-cli.
struct MenuBarError final : std::exception {
  enum Case : unsigned char {
    apiDisabled,
    invalidMenuBar,
    rulesTooStrict,
    timedOut,
    elementNotFound,
    elementDisabled,
    unknown,
  };
  static constexpr std::array<Case, 7> allCases = {apiDisabled, invalidMenuBar,  rulesTooStrict,
                                                   timedOut,    elementNotFound, elementDisabled,
                                                   unknown};

  MenuBarError(Case value) : value(value) {}  // NOLINT: cases convert implicitly

  std::string_view message() const;
  // The case's name ("timedOut"), for logs.
  std::string_view name() const;
  const char* what() const noexcept override;

  friend bool operator==(const MenuBarError& a, const MenuBarError& b) {
    return a.value == b.value;
  }

  Case value;
};

// A rule handed to getMenuBar that is not a predicate of the rule language. Rules are outside
// input (tavrel-cli list -p passes the user's text), so getMenuBar refuses them before it reads
// anything: `what()` is a complete sentence for "Error: " output, and the fields let the settings
// point at the offending rule.
struct InvalidRuleError final : std::exception {
  InvalidRuleError(std::size_t index, std::string rule, platform::PredicateError error);

  std::size_t index;  // position in MenuBarServiceFetchRequest::predicates
  std::string rule;   // the text as given
  platform::PredicateError error;
  std::string text;  // "Invalid rule \"...\": <reason>"

  const char* what() const noexcept override { return text.c_str(); }
};

}  // namespace MenuBarService

template <>
struct std::hash<MenuBarService::MenuBarError> {
  std::size_t operator()(const MenuBarService::MenuBarError& e) const { return e.value; }
};
