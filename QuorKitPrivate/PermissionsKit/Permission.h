#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace QuorKitPrivate {

// A system permission an agent application declares. Its identity is its kind; equality and
// hashing cover every field, so two declarations that differ only in status are different values.
struct Permission {
  enum class Kind : int { accessibility = 0, recording = 1, fullDiskAccess = 2 };
  // Absent (std::nullopt) means not yet determined; views treat it like denied. checkFailed: the
  // grant test could not be made (the system did not answer; the reason is in the log).
  enum class Status { inProgress, granted, denied, checkFailed };

  Kind kind = Kind::accessibility;
  std::string reason;
  bool required = false;
  std::optional<Status> status;

  static std::optional<Kind> kindFromRawValue(int rawValue);
  Kind id() const { return kind; }
  friend bool operator==(const Permission&, const Permission&) = default;
};

std::ostream& operator<<(std::ostream& os, Permission::Kind kind);
std::ostream& operator<<(std::ostream& os, const Permission& permission);

// What a row shows for each kind.
std::string_view permissionTitle(Permission::Kind kind);
QuorKit::SymbolName permissionSymbol(Permission::Kind kind);

// The grant test of a kind: granted, denied or checkFailed. Never prompts, has no side effect,
// and may wait on the session bus: it runs off the main thread.
//  - accessibility: the accessibility bus is reachable and enabled (axClient's trust check with
//    prompt false); checkFailed when that check could not be made;
//  - recording: cgWindowClient's preflight (X11 lets every client read the screen: granted);
//  - fullDiskAccess: Linux has no such permission: granted.
Permission::Status checkGrant(Permission::Kind kind);
// checkGrant gives granted.
bool isGranted(Permission::Kind kind);

// The request step of accessibility and fullDiskAccess: accessibility switches the accessibility
// bus on (org.a11y.Status IsEnabled) through the trust check with prompt true; fullDiskAccess
// opens nothing. recording is requested with requestScreenCaptureAccess. Off the main thread, as
// the grant tests.
void requestGrant(Permission::Kind kind);

// An effect that tests `condition` every `interval` on `clock`, the first test one interval after
// it starts, and sends `action()` once when the condition holds. The condition runs on the
// background pool, never on the main thread. Cancelled, it sends nothing, also when the
// cancellation comes between the test and the send.
template <class Action>
platform::Effect<Action> poll(platform::Clock::Duration interval,
                              std::shared_ptr<platform::Clock> clock,
                              std::function<bool()> condition, std::function<Action()> action) {
  return platform::Effect<Action>::run([=](platform::Send<Action> send) -> platform::Task<void> {
    for (;;) {
      co_await clock->sleep(interval);
      if (send.isCancelled()) co_return;
      co_await platform::resumeOn(platform::backgroundExecutor());
      if (condition()) {
        co_await platform::resumeOnMain();
        send(action());
        co_return;
      }
    }
  });
}

}  // namespace QuorKitPrivate

template <>
struct std::hash<QuorKitPrivate::Permission> {
  std::size_t operator()(const QuorKitPrivate::Permission& p) const noexcept;
};
