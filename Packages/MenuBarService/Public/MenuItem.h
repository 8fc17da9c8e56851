#pragma once

// One node of a target application's menu-bar tree, and the values around it.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Branchwise/TreeNode.h"
#include "Packages/MenuBarService/Public/Modifiers.h"

namespace MenuBarService {

using IndexPath = Branchwise::IndexPath;

struct MenuItem {
  enum class Role { app, menuBar, menuBarItem, subMenu, menuItem };

  struct Validity {
    enum class Reason { noTitle, nonCriticalError, userExcluded };
    static constexpr std::array<Reason, 3> allReasons = {Reason::noTitle, Reason::nonCriticalError,
                                                         Reason::userExcluded};

    // Absent: valid.
    std::optional<Reason> invalidReason;

    static Validity valid() { return {}; }
    static Validity invalid(Reason reason) { return Validity{reason}; }
    bool isValid() const { return !invalidReason; }
    bool isInvalid(Reason reason) const { return invalidReason == reason; }
    bool operator==(const Validity&) const = default;
  };

  struct Command {
    std::string character;
    Modifiers modifiers;
    bool operator==(const Command&) const = default;
  };

  // The index path: [] the application, [0] the menu bar, [0, k] the k-th menu-bar entry, then
  // the position inside each opened menu (separators and untitled entries counted).
  IndexPath id;
  std::optional<std::string> title;
  std::vector<std::string> path;
  int depth = 0;
  pid_t pid = 0;
  std::optional<Role> role;
  bool isEnabled = true;
  std::optional<std::string> mark;
  std::optional<Command> command;
  std::optional<std::string> commandLabel;
  Validity validity;
  // The absolute URL string (menubar://<bundle id>/...): the frecency key.
  std::optional<std::string> url;
  std::optional<std::string> identifier;
  std::optional<IndexPath> parent;
  std::vector<MenuItem> children;

  bool operator==(const MenuItem&) const = default;
};

// An item `tavrel-cli list` prints, and the notice of a changing menu counts: an enabled, titled
// menu item that opens no menu (not a menu-bar entry, a submenu or a separator), left in by the
// rules.
bool isListedItem(const MenuItem& item);

std::string_view rawValue(MenuItem::Role role);
std::string_view rawValue(MenuItem::Validity::Reason reason);
// Exact match of a raw value; anything else (other letter case, empty) gives nothing.
std::optional<MenuItem::Role> roleFromRawValue(std::string_view raw);
std::optional<MenuItem::Validity::Reason> reasonFromRawValue(std::string_view raw);

}  // namespace MenuBarService

template <>
struct std::hash<MenuBarService::MenuItem::Command> {
  std::size_t operator()(const MenuBarService::MenuItem::Command& c) const;
};
template <>
struct std::hash<MenuBarService::MenuItem::Validity> {
  std::size_t operator()(const MenuBarService::MenuItem::Validity& v) const;
};
template <>
struct std::hash<MenuBarService::MenuItem> {
  std::size_t operator()(const MenuBarService::MenuItem& item) const;
};
