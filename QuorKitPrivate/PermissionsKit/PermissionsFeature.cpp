/*
 * Holds the permission rows and the reducer that changes them. The reducer alters the state at
 * once and returns effects for the slow work: a refresh tests all rows and comes back as
 * statusesChecked, while an authorize click marks its row inProgress, sends the request and polls
 * until the grant shows. The end of a poll, the first appearance and the window becoming active
 * each lead to a refresh, so real answers enter the state by that one path. Two cancel identifiers
 * keep refreshes and polls from outliving their use.
 */
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"

namespace QuorKitPrivate {

using platform::Overloaded;
using Effect = platform::Effect<PermissionsFeature::Action>;

PermissionsFeature::State::State(const std::vector<Permission>& declared) {
  for (const auto& permission : declared) {
    // Declaring accessibility, recording and accessibility again gives two rows: accessibility
    // first, with the values of the third entry, then recording. Lookups by kind rely on there
    // being no duplicates.
    if (auto* existing = row(permission.kind)) {
      existing->permission = permission;
    } else {
      permissions.push_back(PermissionRowState{permission, false});
    }
  }
}

PermissionRowState* PermissionsFeature::State::row(Permission::Kind kind) {
  auto it = std::find_if(permissions.begin(), permissions.end(),
                         [kind](const auto& r) { return r.permission.kind == kind; });
  // The pointer leads into the vector, so it is good only until permissions grows or is replaced.
  // The reducer takes nullptr as a kind that has no row and ignores the action.
  return it == permissions.end() ? nullptr : &*it;
}

const PermissionRowState* PermissionsFeature::State::row(Permission::Kind kind) const {
  // The cast is sound because the other overload only reads, and the result is const again.
  return const_cast<State*>(this)->row(kind);
}

std::vector<PermissionsFeature::Section> PermissionsFeature::State::sections() const {
  Section required{"Required", {}};
  Section recommended{"Recommended", {}};
  // Each group keeps the row order: required accessibility, optional recording and required
  // fullDiskAccess give Required with the first and third, then Recommended with recording. The
  // rows are copies.
  for (const auto& r : permissions) {
    (r.permission.required ? required : recommended).permissions.push_back(r);
  }
  std::vector<Section> out;
  if (!required.permissions.empty()) out.push_back(std::move(required));
  if (!recommended.permissions.empty()) out.push_back(std::move(recommended));
  return out;
}

bool PermissionsFeature::State::requiredPermissionsGranted() const {
  return std::all_of(permissions.begin(), permissions.end(), [](const auto& r) {
    // An absent status compares unequal to granted, so a required row not yet tested makes this
    // false.
    return !r.permission.required || r.permission.status == Permission::Status::granted;
  });
}

namespace {

// The grant tests of every row, in row order, on the background pool (they may wait on the
// session bus); their answers come back as statusesChecked. A newer refresh replaces one still
// running, and a request cancels it: its answers would be older than the request.
Effect refreshStatuses(const PermissionsFeature::State& state) {
  // The kinds are copied out because the effect runs after the reducer has returned and must not
  // hold on to the state.
  std::vector<Permission::Kind> kinds;
  for (const auto& r : state.permissions) kinds.push_back(r.permission.kind);
  return Effect::run(
             [kinds](platform::Send<PermissionsFeature::Action> send) -> platform::Task<void> {
               co_await platform::resumeOn(platform::backgroundExecutor());
               PermissionsFeature::statusesChecked checked;
               // The tests run one after another and report together, so a slow one delays the
               // answers of all rows.
               for (const auto kind : kinds) checked.statuses.emplace_back(kind, checkGrant(kind));
               co_await platform::resumeOnMain();
               send(std::move(checked));
             })
      .cancellable(platform::CancelID(std::string_view(PermissionsFeature::refreshID)), true);
}

Effect pollUntilGranted(Permission::Kind kind) {
  using namespace std::chrono_literals;
  // There is no time limit: the poll ends when the kind is granted or when cancelID is cancelled.
  // pollingEnded carries no kind, as its handler tests every row again.
  return poll<PermissionsFeature::Action>(
             1s, platform::dependency<platform::ContinuousClockKey>(),
             [kind] { return isGranted(kind); },
             [] { return PermissionsFeature::Action{PermissionsFeature::pollingEnded{}}; })
      .cancellable(platform::CancelID(std::string_view(PermissionsFeature::cancelID)));
}

// One popover at a time: a row's reason shows alone, since Escape closes only one of them.
void showInfoPopover(PermissionsFeature::State& state, Permission::Kind kind, bool shown) {
  // Hiding touches just the named row. If recording's popover is open and accessibility's is asked
  // for, accessibility becomes true and recording false; a later report that recording's was
  // hidden then leaves accessibility open.
  for (auto& row : state.permissions) {
    if (row.id() == kind) {
      row.isInfoPopoverShown = shown;
    } else if (shown) {
      row.isInfoPopoverShown = false;
    }
  }
}

}  // namespace

Effect PermissionsFeature::reduce(State& state, const Action& action) {
  return std::visit(
      Overloaded{
          [&](const infoButtonClicked& a) -> Effect {
            if (auto* r = state.row(a.kind)) showInfoPopover(state, a.kind, !r->isInfoPopoverShown);
            return Effect::none();
          },
          [&](const popoverToggled& a) -> Effect {
            // Without the row check, showing a kind that has no row would close the popovers of
            // all the others.
            if (state.row(a.kind)) showInfoPopover(state, a.kind, a.isShown);
            return Effect::none();
          },
          [&](const authorizeButtonClicked& a) -> Effect {
            auto* r = state.row(a.kind);
            if (!r) return Effect::none();
            // Set before any effect runs, so the button is disabled while the request is under
            // way.
            r->permission.status = Permission::Status::inProgress;
            const auto kind = a.kind;
            Effect request;
            if (kind == Permission::Kind::recording) {
              // The client is looked up now and captured, so the effect does not depend on the
              // registry when it runs. Its answer is dropped, since the poll finds the grant.
              auto client = platform::dependency<QuorKit::CGWindowClient>();
              request = Effect::run([client](platform::Send<Action>) -> platform::Task<void> {
                (void)client.requestScreenCaptureAccess();
                co_return;
              });
            } else {
              request = Effect::run([kind](platform::Send<Action>) -> platform::Task<void> {
                co_await platform::resumeOn(platform::backgroundExecutor());
                requestGrant(kind);
              });
            }
            // Without the cancel, a denied tested before the click could replace inProgress and
            // offer the button again in the middle of the request.
            return Effect::merge(Effect::cancel(platform::CancelID(std::string_view(refreshID))),
                                 std::move(request), pollUntilGranted(kind));
          },
          [&](const appearsActiveChange& a) -> Effect {
            if (!a.appearsActive) return Effect::none();
            // The refresh gives every row a fresh answer, which makes the polls needless. A row
            // still inProgress after an unanswered request turns denied here and can be requested
            // again.
            return Effect::merge(Effect::cancel(platform::CancelID(std::string_view(cancelID))),
                                 refreshStatuses(state));
          },
          [&](const onAppear&) -> Effect { return refreshStatuses(state); },
          [&](const pollingEnded&) -> Effect { return refreshStatuses(state); },
          [&](const statusesChecked& a) -> Effect {
            for (const auto& [kind, status] : a.statuses) {
              if (auto* r = state.row(kind)) r->permission.status = status;
            }
            return Effect::none();
          },
      },
      action);
}

std::ostream& operator<<(std::ostream& os, const PermissionRowState& row) {
  return os << row.permission << (row.isInfoPopoverShown ? " (popover)" : "");
}

std::ostream& operator<<(std::ostream& os, const PermissionsFeature::State& state) {
  os << "[";
  for (const auto& r : state.permissions) os << r << " ";
  return os << "]";
}

std::ostream& operator<<(std::ostream& os, const PermissionsFeature::Action& action) {
  std::visit(Overloaded{
                 [&](const PermissionsFeature::infoButtonClicked& a) {
                   os << "infoButtonClicked(" << a.kind << ")";
                 },
                 [&](const PermissionsFeature::popoverToggled& a) {
                   os << "popoverToggled(" << a.kind << ", " << a.isShown << ")";
                 },
                 [&](const PermissionsFeature::authorizeButtonClicked& a) {
                   os << "authorizeButtonClicked(" << a.kind << ")";
                 },
                 [&](const PermissionsFeature::appearsActiveChange& a) {
                   os << "appearsActiveChange(" << a.appearsActive << ")";
                 },
                 [&](const PermissionsFeature::onAppear&) { os << "onAppear"; },
                 [&](const PermissionsFeature::pollingEnded&) { os << "pollingEnded"; },
                 [&](const PermissionsFeature::statusesChecked& a) {
                   os << "statusesChecked(";
                   for (const auto& [kind, status] : a.statuses) {
                     // A throwaway Permission borrows the printing of the status: one granted
                     // accessibility answer gives "statusesChecked({Accessibility, status granted}
                     // )".
                     Permission shown{kind, "", false, status};
                     os << shown << " ";
                   }
                   os << ")";
                 },
             },
             action);
  return os;
}

}  // namespace QuorKitPrivate
