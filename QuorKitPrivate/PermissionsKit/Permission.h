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
#include "Platform/Store/Effect.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace QuorKitPrivate {

// A system permission an agent application declares. Its identity is its kind; equality and
// hashing cover every field, so two declarations that differ only in status are different values.
struct Permission {
  enum class Kind : int { accessibility = 0, recording = 1, fullDiskAccess = 2 };
  // Absent (std::nullopt) means not yet determined; views treat it like denied.
  enum class Status { inProgress, granted, denied };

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

// The grant test of a kind; never prompts, has no side effect.
//  - accessibility: the accessibility bus is reachable and enabled (axClient's trust check with
//    prompt false);
//  - recording: cgWindowClient's preflight (X11 lets every client read the screen: granted);
//  - fullDiskAccess: Linux has no such permission: granted.
bool isGranted(Permission::Kind kind);

// The request step of accessibility and fullDiskAccess, run inside the update function:
// accessibility switches the accessibility bus on (org.a11y.Status IsEnabled) through the trust
// check with prompt true; fullDiskAccess opens nothing. recording is requested in an effect
// (requestScreenCaptureAccess).
void requestSynchronously(Permission::Kind kind);

// An effect that tests `condition` every `interval` on `clock`, the first test one interval after
// it starts, and sends `action()` once when the condition holds. Cancelled, it sends nothing, also
// when the cancellation comes between the test and the send.
template <class Action>
platform::Effect<Action> poll(platform::Clock::Duration interval,
                              std::shared_ptr<platform::Clock> clock,
                              std::function<bool()> condition, std::function<Action()> action) {
  return platform::Effect<Action>::run([=](platform::Send<Action> send) -> platform::Task<void> {
    for (;;) {
      co_await clock->sleep(interval);
      if (send.isCancelled()) co_return;
      if (condition()) {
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
