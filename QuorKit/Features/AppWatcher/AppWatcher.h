#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"
#include "QuorKit/Dependencies/SysctlClient.h"

namespace QuorKit {

// What happened to a watched application. Events carry the live objects, not copies.
struct AppWatcherEvent {
  enum class Kind {
    launched,
    didFinishedLaunching,
    activated,
    deactivated,
    ownedMenuBar,
    disownedMenuBar,
    terminated,
    hidden,
    unhidden,
    activationPolicyChanged,
  };
  Kind kind = Kind::launched;
  NSRunningApplicationPtr application;                // every kind but launched
  std::vector<NSRunningApplicationPtr> applications;  // launched only

  static AppWatcherEvent launched(std::vector<NSRunningApplicationPtr> applications) {
    return {Kind::launched, nullptr, std::move(applications)};
  }
  static AppWatcherEvent make(Kind kind, NSRunningApplicationPtr application) {
    return {kind, std::move(application), {}};
  }
  // Applications compare by identity, as the workspace keeps one object per process.
  friend bool operator==(const AppWatcherEvent&, const AppWatcherEvent&) = default;
};

const char* toString(AppWatcherEvent::Kind kind);

// The running applications as one stream of events. `events` must be called on the main
// executor; every loop of the watcher runs there.
struct AppWatcherClient {
  std::function<platform::AsyncStream<AppWatcherEvent>()> events;

  static AppWatcherClient liveValue();
  static AppWatcherClient testValue();
  static AppWatcherClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "appWatcherClient";
};

}  // namespace QuorKit

template <>
struct std::hash<QuorKit::AppWatcherEvent> {
  std::size_t operator()(const QuorKit::AppWatcherEvent& e) const noexcept;
};
