/*
 * Stands in as the update framework's user interface without showing anything itself: callbacks
 * are logged, and those that matter to subscribers become a state that is stored and yielded to
 * each open stream. Where the framework expects an answer, the work goes through later, which runs
 * it on a following turn of the event loop and publishes any state before answering. Offers to
 * install are answered with dismiss, so the flow goes no further from here. Calling start adds a
 * subscriber and starts the updater, which is created on first use.
 */
#include "QuorKitPrivate/UpdaterExtras/UpdaterManager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace UpdaterExtras {

namespace S = UpdaterManagerStates;

namespace {

std::string_view stageText(S::UpdateStage stage) {
  switch (stage) {
    case S::UpdateStage::notDownloaded:
      return "notDownloaded";
    case S::UpdateStage::downloaded:
      return "downloaded";
    case S::UpdateStage::installing:
      return "installing";
  }
  // Reached only by a value outside the enumeration, which the switch does not cover.
  return "notDownloaded";
}

}  // namespace

std::string bundleVersion(const QuorKit::Bundle& bundle) {
  if (!bundle.info) return {};
  for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString"}) {
    auto it = bundle.info->find(key);
    // Empty entries are skipped, so an empty CFBundleVersion with a short version of "1.2" gives
    // "1.2". The build number wins when both are filled.
    if (it != bundle.info->end() && !it->second.empty()) return it->second;
  }
  return {};
}

// Captures the dependency values current at construction, because the updater is built later,
// possibly where others are in force.
UpdaterManager::UpdaterManager(QuorKit::Bundle hostBundle, QuorKit::Bundle applicationBundle,
                               QObject* parent)
    : QObject(parent),
      dependencies_(platform::DependencyValues::current()),
      logger_(platform::logs::updaterManager),
      hostBundle_(std::move(hostBundle)),
      applicationBundle_(std::move(applicationBundle)),
      streamContinuations_(std::make_shared<Table>()) {}

UpdaterManager::~UpdaterManager() {
  // If finishing a stream runs its termination handler, the erase is queued rather than done at
  // once, so the table does not change under this loop.
  for (auto& [id, continuation] : *streamContinuations_) continuation.finish();
}

Updater& UpdaterManager::updater() {
  if (!updater_) {
    // Built under the captured dependencies, with this object passed in to receive the callbacks.
    updater_ = platform::withDependencies(
        [this](platform::DependencyValues& values) { values = dependencies_; },
        [this] { return std::make_unique<Updater>(bundleVersion(hostBundle_), this, nullptr); });
  }
  return *updater_;
}

void UpdaterManager::publish(State state) {
  // Stored first, so state_ already holds the new value while subscribers are being told.
  state_ = std::move(state);
  for (auto& [id, continuation] : *streamContinuations_) continuation.yield(state_);
}

void UpdaterManager::later(std::function<void()> work) {
  // The queued work captures a raw this, so it must not run once the manager is destroyed. Queuing
  // also lets the framework's callback return before its reply is called.
  QPointer<UpdaterManager> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, work = std::move(work)] {
        if (self) work();
      },
      Qt::QueuedConnection);
}

void UpdaterManager::start(Stream::Continuation continuation) {
  const auto id = nextSubscriber_++;
  // Registered before the updater starts, so a start error reaches this subscriber as well. The
  // current state is not replayed; a new stream begins with the next published one.
  streamContinuations_->emplace(id, continuation);
  // Weak, so a handler that outlives the manager does not keep the table alive.
  std::weak_ptr<Table> table = streamContinuations_;
  // May run on any thread: the table is only touched back on the main thread.
  continuation.onTermination([table, id](platform::StreamTermination) {
    auto* app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to; the entry then stays until
    // the table itself is destroyed.
    if (!app) return;
    // Posted to the application object, not to this, because the handler can run after the manager
    // is gone.
    QMetaObject::invokeMethod(
        app,
        [table, id] {
          if (auto entries = table.lock()) entries->erase(id);
        },
        Qt::QueuedConnection);
  });
  // Goes to all subscribers, not just the new one, since the updater is shared.
  if (auto error = updater().start()) publish(S::failed{*error});
}

void UpdaterManager::showUpdatePermissionRequest(
    std::function<void(UpdatePermissionResponse)> reply) {
  logger_.debug("showUpdatePermissionRequest");
  // Answers with the settings the updater already has, read when the queued work runs, so no
  // question is put to the user.
  later([this, reply] {
    auto& u = updater();
    reply(UpdatePermissionResponse{u.automaticallyChecksForUpdates(),
                                   u.automaticallyDownloadsUpdates(), u.sendsSystemProfile()});
  });
}

void UpdaterManager::showUserInitiatedUpdateCheck(std::function<void()>) {
  // No state is published for the start of a check, and the callback passed in is not kept.
  logger_.debug("showUserInitiatedUpdateCheck");
}

void UpdaterManager::showUpdateFound(const AppcastItem& update, UpdateStageValue stage,
                                     std::function<void(UpdateChoice)> reply) {
  S::available state{update.displayVersion, update.releaseNotes, update.isInformationOnly,
                     S::UpdateStage::notDownloaded, update.downloadPage};
  // Works on the raw number: 1 is downloaded, 2 is installing, and anything else keeps
  // notDownloaded from the initialiser above.
  switch (static_cast<int>(stage)) {
    case 1:
      state.stage = S::UpdateStage::downloaded;
      break;
    case 2:
      state.stage = S::UpdateStage::installing;
      break;
    default:
      break;
  }
  logger_.debug("showUpdateFound version=" + update.displayVersion +
                " stage=" + std::string(stageText(state.stage)));
  // Captures the finished state by value, because update is a reference that need not live until
  // the queued work runs.
  later([this, state, reply] {
    // Published before the reply, so whatever the framework reports in response to dismiss comes
    // after this state.
    publish(state);
    reply(UpdateChoice::dismiss);
  });
}

void UpdaterManager::showUpdateReleaseNotes(const QByteArray&) {
  logger_.debug("showUpdateReleaseNotes");
}

void UpdaterManager::showUpdateReleaseNotesFailedToDownload(const UpdateError& error) {
  logger_.debug("showUpdateReleaseNotesFailedToDownload error=" + error.message);
}

void UpdaterManager::showUpdateNotFound(const UpdateError& error,
                                        std::function<void()> acknowledge) {
  logger_.debug("showUpdateNotFound error=" + error.message);
  // The error is copied into the closure for use after the callback has returned, and subscribers
  // get it before the framework is acknowledged.
  later([this, error, acknowledge] {
    publish(S::notFound{error});
    acknowledge();
  });
}

void UpdaterManager::showUpdaterError(const UpdateError& error, std::function<void()> acknowledge) {
  logger_.debug("showUpdaterError error=" + error.message);
  later([this, error, acknowledge] {
    publish(S::failed{error});
    acknowledge();
  });
}

void UpdaterManager::showDownloadInitiated(std::function<void()>) {
  logger_.debug("showDownloadInitiated");
}

void UpdaterManager::showDownloadDidReceiveExpectedContentLength(std::uint64_t length) {
  logger_.debug("showDownloadDidReceiveExpectedContentLength expectedContentLength=" +
                std::to_string(length));
  // Published directly rather than through later, as this callback has no reply to give.
  publish(S::downloadStarted{length});
}

void UpdaterManager::showDownloadDidReceiveData(std::uint64_t length) {
  logger_.debug("showDownloadDidReceiveData length=" + std::to_string(length));
  // Carries the length from this one call; no running total is kept here.
  publish(S::downloadProgressed{length});
}

void UpdaterManager::showDownloadDidStartExtractingUpdate() {
  logger_.debug("showDownloadDidStartExtractingUpdate");
  publish(S::extractionStarted{});
}

void UpdaterManager::showExtractionReceivedProgress(double progress) {
  char value[64];
  // The size limit matters: "%f" writes a huge double with hundreds of digits, which is cut to fit
  // the buffer.
  std::snprintf(value, sizeof value, "%f", progress);
  logger_.debug(std::string("showExtractionReceivedProgress progressValue=") + value);
  // NaN is handled first because clamp would pass it through. Otherwise 1.2 becomes 1.0 and -0.1
  // becomes 0.0, while the log keeps the unclamped value.
  const double fraction = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
  publish(S::extractionProgressed{fraction});
}

void UpdaterManager::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
  logger_.debug("showReadyToInstallAndRelaunch");
  // Subscribers learn that the update is ready, then the framework is told dismiss, so the install
  // step is not accepted here.
  later([this, reply] {
    publish(S::readyToInstallAndRelaunch{});
    reply(UpdateChoice::dismiss);
  });
}

void UpdaterManager::showInstallingUpdate(bool applicationTerminated, std::function<void()>) {
  logger_.debug(std::string("showInstallingUpdate applicationTerminated=") +
                (applicationTerminated ? "1" : "0"));
  publish(S::installing{applicationTerminated});
}

void UpdaterManager::showUpdateInstalledAndRelaunched(bool relaunched,
                                                      std::function<void()> acknowledge) {
  logger_.debug(std::string("showUpdateInstalledAndRelaunched relaunched=") +
                (relaunched ? "1" : "0"));
  later([this, relaunched, acknowledge] {
    publish(S::installedAndRelaunched{relaunched});
    acknowledge();
  });
}

void UpdaterManager::dismissUpdateInstallation() {
  logger_.debug("dismissUpdateInstallation");
  // Replaces whatever state came before, so an earlier result is no longer held in state_.
  publish(S::dismissed{});
}

}  // namespace UpdaterExtras
