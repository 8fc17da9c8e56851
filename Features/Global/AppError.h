#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/UserScriptService/UserScriptError.h"

namespace Tavrel {

// The one error the application shows to the user: a failed fetch becomes the error row, a
// failed press, reveal or script run the body of the "Error" notification.
struct AppError final : std::exception {
  // `detail` names what is wrong with the target when the engine could say (an application off
  // the accessibility bus, or one that quit during the read); empty gives the general text.
  struct TargetApp {
    std::string detail;
    friend bool operator==(const TargetApp&, const TargetApp&) = default;
  };
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  // Cases in declaration order: userScript, menuBar, targetApp, unknown.
  using Value = std::variant<UserScriptService::UserScriptError, MenuBarService::MenuBarError,
                             TargetApp, Unknown>;

  AppError(UserScriptService::UserScriptError error) : value(error) {}  // NOLINT: a case
  AppError(MenuBarService::MenuBarError error) : value(error) {}        // NOLINT: a case

  static AppError userScript(UserScriptService::UserScriptError e) { return AppError(e); }
  static AppError menuBar(MenuBarService::MenuBarError e) { return AppError(e); }
  static AppError targetApp(std::string detail = {}) {
    return AppError(Value(TargetApp{std::move(detail)}));
  }
  static AppError unknown() { return AppError(Value(Unknown{})); }

  // Folds any thrown error: a script error and a menu-bar error keep their case, an unreachable
  // target becomes `targetApp` with the engine's diagnosis, an AppError is taken unchanged,
  // anything else (or no exception at all) is `unknown`.
  static AppError init(std::exception_ptr error);
  static AppError init(const std::exception& error);

  std::string_view message() const;
  const char* what() const noexcept override;

  bool isUserScript() const { return value.index() == 0; }
  bool isMenuBar() const { return value.index() == 1; }
  bool isTargetApp() const { return value.index() == 2; }
  bool isUnknown() const { return value.index() == 3; }
  const MenuBarService::MenuBarError* menuBarError() const {
    return std::get_if<MenuBarService::MenuBarError>(&value);
  }
  const UserScriptService::UserScriptError* userScriptError() const {
    return std::get_if<UserScriptService::UserScriptError>(&value);
  }

  friend bool operator==(const AppError& a, const AppError& b) { return a.value == b.value; }

  Value value;

 private:
  explicit AppError(Value v) : value(v) {}
};

}  // namespace Tavrel

template <>
struct std::hash<Tavrel::AppError> {
  std::size_t operator()(const Tavrel::AppError& error) const;
};
