/*
 * Fills UpdaterManagerClient's callables in two ways: live ones that forward to an UpdaterManager,
 * and test ones that are named placeholders. The live callables hold a function that gives the
 * manager, not the manager itself, so building the client creates nothing. Nothing is cached here:
 * each getter and setter goes to the manager's updater when called.
 */
#include "QuorKitPrivate/UpdaterExtras/UpdaterManagerClient.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"

namespace UpdaterExtras {

using Time = std::chrono::system_clock::time_point;

UpdaterManager& sharedUpdaterManager() {
  // The static is set once, on the first call, and the manager is never deleted, so its destructor
  // does not run at process exit. The bundle is looked up in that first call too; overriding
  // BundleClient later does not change this manager.
  static UpdaterManager* manager = [] {
    const auto bundle = platform::dependency<QuorKit::BundleClient>().main();
    return new UpdaterManager(bundle, bundle);
  }();
  return *manager;
}

UpdaterManagerClient UpdaterManagerClient::liveValue() {
  return over(sharedUpdaterManager);
}

UpdaterManagerClient UpdaterManagerClient::over(std::function<UpdaterManager&()> manager) {
  UpdaterManagerClient c;
  c.start = [manager] {
    // Each call makes its own stream, so several callers can listen to one manager side by side.
    auto [stream, continuation] = platform::AsyncStream<UpdaterManagerState>::makeStream();
    manager().start(continuation);
    // A structured binding is not moved implicitly on return; without std::move the stream would
    // be copied.
    return std::move(stream);
  };
  c.checkForUpdates = [manager] { manager().updater().checkForUpdates(); };
  c.getAutomaticallyChecksForUpdates = [manager] {
    return manager().updater().automaticallyChecksForUpdates();
  };
  c.setAutomaticallyChecksForUpdates = [manager](bool value) {
    manager().updater().setAutomaticallyChecksForUpdates(value);
  };
  c.getAutomaticallyDownloadsUpdates = [manager] {
    return manager().updater().automaticallyDownloadsUpdates();
  };
  c.setAutomaticallyDownloadsUpdates = [manager](bool value) {
    manager().updater().setAutomaticallyDownloadsUpdates(value);
  };
  c.getLastUpdateCheckDate = [manager] { return manager().updater().lastUpdateCheckDate(); };
  return c;
}

UpdaterManagerClient UpdaterManagerClient::testValue() {
  UpdaterManagerClient c;
  c.start = platform::unimplemented<platform::AsyncStream<UpdaterManagerState>()>(
      "UpdaterManagerClient.start");
  c.checkForUpdates = platform::unimplemented<void()>("UpdaterManagerClient.checkForUpdates");
  c.getAutomaticallyChecksForUpdates = platform::unimplemented<bool()>(
      "UpdaterManagerClient.getAutomaticallyChecksForUpdates", false);
  c.setAutomaticallyChecksForUpdates =
      platform::unimplemented<void(bool)>("UpdaterManagerClient.setAutomaticallyChecksForUpdates");
  c.getAutomaticallyDownloadsUpdates = platform::unimplemented<bool()>(
      "UpdaterManagerClient.getAutomaticallyDownloadsUpdates", false);
  c.setAutomaticallyDownloadsUpdates =
      platform::unimplemented<void(bool)>("UpdaterManagerClient.setAutomaticallyDownloadsUpdates");
  c.getLastUpdateCheckDate =
      platform::unimplemented<std::optional<Time>()>("UpdaterManagerClient.getLastUpdateCheckDate");
  return c;
}

}  // namespace UpdaterExtras
