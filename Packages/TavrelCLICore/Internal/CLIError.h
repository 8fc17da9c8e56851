#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "Packages/MenuBarService/Public/MenuBarError.h"

namespace TavrelCLICore {

// The one error of `list` and `select`; its message is what follows "Error: " on standard error.
class CLIError final : public std::exception {
 public:
  enum class Case {
    menuBar,
    invalidApp,
    invalidPredicate,
    noDisplay,
    unreachableApp,
    menuChanged,
    noItem,
    unknown
  };

  static CLIError menuBar(MenuBarService::MenuBarError error) {
    return CLIError(Case::menuBar, error, {});
  }
  static CLIError invalidApp() { return CLIError(Case::invalidApp, std::nullopt, {}); }
  // A `-p` value that is not a predicate, refused before anything is read; `detail` says why.
  static CLIError invalidPredicate(std::string detail) {
    return CLIError(Case::invalidPredicate, std::nullopt, std::move(detail));
  }
  // No menu-bar owning application because there is no X display to ask; `detail` says why.
  static CLIError noDisplay(std::string detail) {
    return CLIError(Case::noDisplay, std::nullopt, std::move(detail));
  }
  // The target cannot be read at all (not on the accessibility bus, or it quit during the read);
  // `detail` is the engine's sentence for the user.
  static CLIError unreachableApp(std::string detail) {
    return CLIError(Case::unreachableApp, std::nullopt, std::move(detail));
  }
  // The item `select` was given titles for is no longer where it was and cannot be found again;
  // `detail` is the engine's sentence for the user.
  static CLIError menuChanged(std::string detail) {
    return CLIError(Case::menuChanged, std::nullopt, std::move(detail));
  }
  // `select` with an index path that names no item to press; `detail` says what it names.
  static CLIError noItem(std::string detail) {
    return CLIError(Case::noItem, std::nullopt, std::move(detail));
  }
  static CLIError unknown() { return CLIError(Case::unknown, std::nullopt, {}); }

  // The same error in other words: a press's refusal with its note (MenuBarService::
  // refusalMessage).
  CLIError toldAs(std::string message) const {
    CLIError told = *this;
    told.message_ = std::move(message);
    return told;
  }

  Case kind() const { return case_; }
  const std::optional<MenuBarService::MenuBarError>& menuBarError() const { return menuBarError_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const CLIError& other) const {
    return case_ == other.case_ && menuBarError_ == other.menuBarError_ &&
           message_ == other.message_;
  }

 private:
  CLIError(Case c, std::optional<MenuBarService::MenuBarError> error, std::string detail);

  Case case_;
  std::optional<MenuBarService::MenuBarError> menuBarError_;
  std::string message_;
};

// Any error as a CLIError: a CLIError stays as it is, a MenuBarError becomes `menuBar`, a rule
// that does not parse becomes `invalidPredicate`, an unreachable target `unreachableApp`,
// an item gone from a changed menu `menuChanged`, anything else `unknown`.
CLIError toCLIError(std::exception_ptr error);

}  // namespace TavrelCLICore
