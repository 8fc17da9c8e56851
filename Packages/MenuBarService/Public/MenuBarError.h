#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Accessibility/Diagnosis.h"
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
    dialogOpen,    // the application shows a modal dialog
    keyboardHeld,  // another program holds the keyboard that a press needs
    // Under more submenus than a press opens (platform::ax::kAXMenuPressDepthLimit).
    tooDeep,
    // Another press (the panel's, or tavrel-cli's) kept the display's turn too long.
    pressUnderWay,
    // The application's process ended during the press.
    appQuit,
    // The press's menus, in an application that answered, did not open before the hold of the
    // person's keys reached its limit: given up, its menus closed.
    outOfTime,
    unknown,
  };
  static constexpr std::array<Case, 13> allCases = {
      apiDisabled,     invalidMenuBar, rulesTooStrict, timedOut, elementNotFound,
      elementDisabled, dialogOpen,     keyboardHeld,   tooDeep,  pressUnderWay,
      appQuit,         outOfTime,      unknown};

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

// The error of a press that did not go through (`plain`: elementDisabled for an item that read as
// disabled, else what the failure maps to), given what stands in the way on the desktop. An
// application that quit comes first (appQuit: whatever else failed, failed with it), then one that
// stopped answering (timedOut: it is busy), then a modal dialog of
// the application: its menus take no input meanwhile, and toolkits report the items disabled.
// Then another program holding the keyboard, also for an item that read as disabled: the
// application has lost the focus to the grab, and mousepad greys Select All, Cut and Paste while
// it has not got it, so "disabled" would name the wrong remedy.
MenuBarError pressError(MenuBarError plain, platform::ax::PressObstacle obstacle);

// What stands in the way of a press (platform::ax::pressObstacleOf): asked before a press for a
// modal dialog, which keeps the application's menus from use, and once one failed for anything.
// In tests nothing, unless the test says otherwise.
struct PressObstacleKey {
  using Value = std::function<platform::ax::PressObstacle(pid_t, bool askKeyboard)>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "pressObstacle";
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

// The target cannot be read at all, which no MenuBarError case describes without misleading: it
// is not on the accessibility bus (its toolkit's accessibility is off), or it quit while its
// menus were being read. `what()` is a complete sentence for the user that says what to do.
struct UnreachableAppError final : std::exception {
  enum class Reason : unsigned char { notOnAccessibilityBus, quit };

  UnreachableAppError(Reason reason, pid_t pid, std::string text)
      : reason(reason), pid(pid), text(std::move(text)) {}
  // The sentence for an application that quit during the read.
  static UnreachableAppError quit(pid_t pid);

  Reason reason;
  pid_t pid;
  std::string text;

  const char* what() const noexcept override { return text.c_str(); }
};

// The item a press was asked for no longer stands where it was read and cannot be found again:
// the application changed its menus since (a recent-file list, a window list). Nothing was
// pressed. `what()` is the sentence for the user; `path` the item's titles as they were read.
struct MenuItemGoneError final : std::exception {
  // gone: no item has those titles now; ambiguous: several have, and none is pressed; changing:
  // its menus changed as it was pressed, and it was not found again in the press's time.
  enum class Reason : unsigned char { gone, ambiguous, changing };

  MenuItemGoneError(Reason reason, std::vector<std::string> path);

  Reason reason;
  std::vector<std::string> path;
  std::string text;

  const char* what() const noexcept override { return text.c_str(); }
};

}  // namespace MenuBarService

template <>
struct std::hash<MenuBarService::MenuBarError> {
  std::size_t operator()(const MenuBarService::MenuBarError& e) const { return e.value; }
};
