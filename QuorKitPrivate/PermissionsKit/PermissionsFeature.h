#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Store/Effect.h"
#include "QuorKitPrivate/PermissionsKit/Permission.h"

namespace QuorKitPrivate {

// One row of the permissions list; its identity is its permission's kind.
struct PermissionRowState {
  Permission permission;
  bool isInfoPopoverShown = false;
  Permission::Kind id() const { return permission.kind; }
  friend bool operator==(const PermissionRowState&, const PermissionRowState&) = default;
};

// Keeps one row per declared permission, learns every status from the grant tests, runs a
// request and then polls once a second until the permission is granted. Stores nothing. The grant
// tests and requests may wait on the session bus, so they run in effects off the main thread.
struct PermissionsFeature {
  struct Section {
    std::string label;  // "Required" or "Recommended"
    std::vector<PermissionRowState> permissions;
    const std::string& id() const { return label; }
    friend bool operator==(const Section&, const Section&) = default;
  };

  struct State {
    // One row per kind, in declaration order; a kind declared twice keeps the position of its
    // first declaration and the values of its last.
    std::vector<PermissionRowState> permissions;

    State() = default;
    explicit State(const std::vector<Permission>& declared);

    PermissionRowState* row(Permission::Kind kind);
    const PermissionRowState* row(Permission::Kind kind) const;
    // "Required" rows, then "Recommended" rows; an empty group has no section.
    std::vector<Section> sections() const;
    // Every required row is granted (true when none is required).
    bool requiredPermissionsGranted() const;
    friend bool operator==(const State&, const State&) = default;
  };

  struct infoButtonClicked {
    Permission::Kind kind;
    friend bool operator==(const infoButtonClicked&, const infoButtonClicked&) = default;
  };
  struct popoverToggled {
    Permission::Kind kind;
    bool isShown = false;
    friend bool operator==(const popoverToggled&, const popoverToggled&) = default;
  };
  struct authorizeButtonClicked {
    Permission::Kind kind;
    friend bool operator==(const authorizeButtonClicked&, const authorizeButtonClicked&) = default;
  };
  struct appearsActiveChange {
    bool appearsActive = false;
    friend bool operator==(const appearsActiveChange&, const appearsActiveChange&) = default;
  };
  // Sent by the permissions list when it first appears, so that statuses are known at once.
  struct onAppear {
    friend bool operator==(const onAppear&, const onAppear&) = default;
  };
  struct pollingEnded {
    friend bool operator==(const pollingEnded&, const pollingEnded&) = default;
  };
  // The answers of a refresh's grant tests, one per row, made off the main thread: onAppear,
  // appearsActiveChange(true) and pollingEnded ask for them, and each row takes its answer here.
  struct statusesChecked {
    std::vector<std::pair<Permission::Kind, Permission::Status>> statuses;
    friend bool operator==(const statusesChecked&, const statusesChecked&) = default;
  };
  using Action = std::variant<infoButtonClicked, popoverToggled, authorizeButtonClicked,
                              appearsActiveChange, onAppear, pollingEnded, statusesChecked>;

  // Every poll runs under this one identifier, so one appearsActiveChange(true) stops them all.
  static constexpr const char* cancelID = "poll";
  // The grant tests of a refresh.
  static constexpr const char* refreshID = "refresh";

  // Grant tests and requests go through axClient, cgWindowClient and the continuous clock of the
  // dependency registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

std::ostream& operator<<(std::ostream& os, const PermissionRowState& row);
std::ostream& operator<<(std::ostream& os, const PermissionsFeature::State& state);
std::ostream& operator<<(std::ostream& os, const PermissionsFeature::Action& action);

}  // namespace QuorKitPrivate
