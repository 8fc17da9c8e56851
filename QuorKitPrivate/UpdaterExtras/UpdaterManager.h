#pragma once

#include <QObject>
#include <QUrl>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/Updater.h"

namespace UpdaterExtras {

// The update flow as the manager last saw it.
namespace UpdaterManagerStates {
enum class UpdateStage { notDownloaded, downloaded, installing };
struct available {
  std::string version;
  std::optional<std::string> releaseNotes;
  bool isInformationOnly = false;
  UpdateStage stage = UpdateStage::notDownloaded;
  // Where the release can be fetched: what "Download" opens.
  std::optional<QUrl> downloadPage;
  bool operator==(const available&) const = default;
};
struct notFound {
  UpdateError error;
  bool operator==(const notFound&) const = default;
};
struct failed {
  UpdateError error;
  bool operator==(const failed&) const = default;
};
struct downloadStarted {
  std::uint64_t expectedContentLength = 0;
  bool operator==(const downloadStarted&) const = default;
};
struct downloadProgressed {
  std::uint64_t length = 0;
  bool operator==(const downloadProgressed&) const = default;
};
struct extractionProgressed {
  double fraction = 0;
  bool operator==(const extractionProgressed&) const = default;
};
struct installing {
  bool applicationTerminated = false;
  bool operator==(const installing&) const = default;
};
struct installedAndRelaunched {
  bool relaunched = false;
  bool operator==(const installedAndRelaunched&) const = default;
};
// clang-format off
struct idle { bool operator==(const idle&) const = default; };
struct extractionStarted { bool operator==(const extractionStarted&) const = default; };
struct readyToInstallAndRelaunch { bool operator==(const readyToInstallAndRelaunch&) const = default; };
struct dismissed { bool operator==(const dismissed&) const = default; };
// clang-format on
}  // namespace UpdaterManagerStates

using UpdaterManagerState =
    std::variant<UpdaterManagerStates::available, UpdaterManagerStates::notFound,
                 UpdaterManagerStates::failed, UpdaterManagerStates::downloadStarted,
                 UpdaterManagerStates::downloadProgressed,
                 UpdaterManagerStates::extractionProgressed, UpdaterManagerStates::installing,
                 UpdaterManagerStates::installedAndRelaunched, UpdaterManagerStates::idle,
                 UpdaterManagerStates::extractionStarted,
                 UpdaterManagerStates::readyToInstallAndRelaunch, UpdaterManagerStates::dismissed>;

// Drives the update framework without its windows: it is the updater's user driver, turns every
// report into an UpdaterManagerState, keeps the latest and streams each new one to every
// subscriber. Questions are answered without asking the user; a found update is never installed
// on its word (the answer is always dismiss). Main thread only.
class UpdaterManager final : public QObject, public UserDriver {
  Q_OBJECT

 public:
  using State = UpdaterManagerState;
  using Stream = platform::AsyncStream<State>;

  UpdaterManager(QuorKit::Bundle hostBundle, QuorKit::Bundle applicationBundle,
                 QObject* parent = nullptr);
  ~UpdaterManager() override;

  // The framework's updater, made on first use for the host bundle's version.
  Updater& updater();
  const State& state() const { return state_; }
  // Subscribes `continuation` (states published from now on, never the current one) and starts
  // the updater again; a failure to start is published as `failed`.
  void start(Stream::Continuation continuation);
  std::size_t subscriberCount() const { return streamContinuations_->size(); }

  // The user driver.
  void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) override;
  void showUserInitiatedUpdateCheck(std::function<void()> cancel) override;
  void showUpdateFound(const AppcastItem& update, UpdateStageValue stage,
                       std::function<void(UpdateChoice)> reply) override;
  void showUpdateReleaseNotes(const QByteArray& data) override;
  void showUpdateReleaseNotesFailedToDownload(const UpdateError& error) override;
  void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledge) override;
  void showUpdaterError(const UpdateError& error, std::function<void()> acknowledge) override;
  void showDownloadInitiated(std::function<void()> cancel) override;
  void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
  void showDownloadDidReceiveData(std::uint64_t length) override;
  void showDownloadDidStartExtractingUpdate() override;
  void showExtractionReceivedProgress(double progress) override;
  void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
  void showInstallingUpdate(bool applicationTerminated, std::function<void()> retry) override;
  void showUpdateInstalledAndRelaunched(bool relaunched,
                                        std::function<void()> acknowledge) override;
  void dismissUpdateInstallation() override;

 private:
  void publish(State state);
  // Runs `work` in a later main-thread turn, then answers.
  void later(std::function<void()> work);

  State state_ = UpdaterManagerStates::idle{};
  // The dependency overrides in force when the manager was made, for the updater it makes later.
  platform::DependencyValues dependencies_;
  platform::Logger logger_;
  std::unique_ptr<Updater> updater_;
  QuorKit::Bundle hostBundle_;
  QuorKit::Bundle applicationBundle_;
  using Table = std::map<std::uint64_t, Stream::Continuation>;
  std::shared_ptr<Table> streamContinuations_;
  std::uint64_t nextSubscriber_ = 0;
};

// The running build's version in a bundle: "CFBundleVersion", else "CFBundleShortVersionString".
std::string bundleVersion(const QuorKit::Bundle& bundle);

}  // namespace UpdaterExtras
