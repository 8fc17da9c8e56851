#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>

namespace UserScriptService {

// Why a script could not be run. The platform's own error is never passed on: `message()` is
// the one user-facing text of each case.
struct UserScriptError final : std::exception {
  enum Case : unsigned char {
    scriptLoad,
    nonZeroExitCode,
  };
  static constexpr std::array<Case, 2> allCases = {scriptLoad, nonZeroExitCode};

  UserScriptError(Case value) : value(value) {}  // NOLINT: cases convert implicitly

  std::string_view message() const;
  std::string_view name() const;
  const char* what() const noexcept override;

  friend bool operator==(const UserScriptError& a, const UserScriptError& b) {
    return a.value == b.value;
  }

  Case value;
};

}  // namespace UserScriptService

template <>
struct std::hash<UserScriptService::UserScriptError> {
  std::size_t operator()(const UserScriptService::UserScriptError& e) const { return e.value; }
};
