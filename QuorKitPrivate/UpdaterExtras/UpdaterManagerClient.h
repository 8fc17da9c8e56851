#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterManager.h"

namespace UpdaterExtras {

// The road of the second updates form to the update framework. The live value works on one
// process-wide UpdaterManager over Tavrel's own bundle, made on first use. Main thread only.
struct UpdaterManagerClient {
  std::function<platform::AsyncStream<UpdaterManagerState>()> start;
  std::function<void()> checkForUpdates;
  std::function<bool()> getAutomaticallyChecksForUpdates;
  std::function<void(bool)> setAutomaticallyChecksForUpdates;
  std::function<bool()> getAutomaticallyDownloadsUpdates;
  std::function<void(bool)> setAutomaticallyDownloadsUpdates;
  std::function<std::optional<std::chrono::system_clock::time_point>()> getLastUpdateCheckDate;

  static UpdaterManagerClient liveValue();
  // The live operations over the manager that `manager` gives; it is asked at each call.
  static UpdaterManagerClient over(std::function<UpdaterManager&()> manager);
  static UpdaterManagerClient testValue();
  static UpdaterManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "updaterManagerClient";
};

// The live client's manager, made on first use (for checks).
UpdaterManager& sharedUpdaterManager();

}  // namespace UpdaterExtras
