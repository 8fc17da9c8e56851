#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/NetworkKit/LimitedRequest.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/Appcast.h"

class QTimer;

namespace UpdaterExtras {

// Tavrel's own update framework. It reads a release feed (Appcast.h) from the URL in the user
// default "QuorUpdater_feedURL", compares the newest release with the running version and reports
// to a user driver. It never downloads or runs anything: "installing" a found update opens its
// download page in the browser. Without a feed URL the program is updated by the system's package
// manager, and starting the updater says so.

// A failure, with the text shown to the user.
struct UpdateError {
  enum class Code { noFeedURL, insecureFeedURL, network, malformedFeed, noUpdate, busy, cancelled };
  Code code;
  std::string message;
  bool operator==(const UpdateError&) const = default;
};

// How far a found update is: always notDownloaded here, nothing is ever downloaded.
enum class UpdateStageValue { notDownloaded = 0, downloaded = 1, installing = 2 };

// The user's answer to a found update.
enum class UpdateChoice { skip = 0, install = 1, dismiss = 2 };

struct UpdatePermissionResponse {
  bool automaticUpdateChecks = false;
  std::optional<bool> automaticUpdateDownloading;
  bool sendSystemProfile = false;
};

// The replaceable part that is told about every step and answers the questions. All calls come
// on the main thread. Replies may be called later (after a dialog), but at most once.
class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) = 0;
  virtual void showUserInitiatedUpdateCheck(std::function<void()> cancel) = 0;
  virtual void showUpdateFound(const AppcastItem& update, UpdateStageValue stage,
                               std::function<void(UpdateChoice)> reply) = 0;
  virtual void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledge) = 0;
  virtual void showUpdaterError(const UpdateError& error, std::function<void()> acknowledge) = 0;
  // The found update is done with: its page was opened, or its version skipped. An answer of
  // dismiss ("later") leaves it found, so nothing is dismissed then.
  virtual void dismissUpdateInstallation() = 0;
  // Steps of a download and installation. This framework downloads and installs nothing, so it
  // never makes these calls; a driver answers them all the same.
  virtual void showUpdateReleaseNotes(const QByteArray&) {}
  virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError&) {}
  virtual void showDownloadInitiated(std::function<void()> /*cancel*/) {}
  virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t) {}
  virtual void showDownloadDidReceiveData(std::uint64_t) {}
  virtual void showDownloadDidStartExtractingUpdate() {}
  virtual void showExtractionReceivedProgress(double) {}
  virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
    reply(UpdateChoice::dismiss);
  }
  virtual void showInstallingUpdate(bool /*applicationTerminated*/,
                                    std::function<void()> /*retryTerminatingApplication*/) {}
  virtual void showUpdateInstalledAndRelaunched(bool /*relaunched*/,
                                                std::function<void()> acknowledge) {
    acknowledge();
  }
  // Whether an update that a scheduled (not user-initiated) check found is shown at all.
  virtual bool shouldShowScheduledUpdate(const AppcastItem&, bool immediateFocus) {
    (void)immediateFocus;
    return true;
  }
};

// Reports of check results.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void didFindValidUpdate(const AppcastItem& update) = 0;
  virtual void didNotFindUpdate() = 0;
};

// Keys of the updater's settings in the user defaults.
struct UpdaterKeys {
  static constexpr const char* feedURL = "QuorUpdater_feedURL";
  static constexpr const char* automaticallyChecks = "QuorUpdater_automaticallyChecksForUpdates";
  static constexpr const char* automaticallyDownloads = "QuorUpdater_automaticallyDownloadsUpdates";
  static constexpr const char* lastCheckDate = "QuorUpdater_lastUpdateCheckDate";
  static constexpr const char* skippedVersion = "QuorUpdater_skippedVersion";
};

class Updater final : public QObject {
  Q_OBJECT

 public:
  // `currentVersion` is the running build's version. The driver must outlive the updater; the
  // delegate may be null.
  Updater(std::string currentVersion, UserDriver* driver, UpdaterDelegate* delegate,
          QObject* parent = nullptr);
  ~Updater() override;

  // Settings, dates and the browser come from the registry at construction.
  // Checks the feed URL and starts the scheduled checks. Fails without a feed URL, or with one
  // that is neither https nor http to this machine. Asks the driver for permission to check
  // automatically the first time it starts with a feed.
  std::optional<UpdateError> start();
  // A check the user asked for: every result goes to the driver.
  void checkForUpdates();
  // A scheduled check: an update is shown only where the driver agrees; no update shows nothing.
  void checkForUpdatesInBackground();
  bool sessionInProgress() const;

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool value);
  bool automaticallyDownloadsUpdates() const;
  void setAutomaticallyDownloadsUpdates(bool value);
  // Nothing is ever sent.
  bool sendsSystemProfile() const { return false; }
  std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const;

  // A feed request takes at most 1 MiB, within a minute, with no pause of 15 s.
  static constexpr QuorKitPrivate::RequestLimits kFeedLimits{1 << 20, std::chrono::minutes(1),
                                                             std::chrono::seconds(15)};
  // For tests, which shorten them.
  void setFeedLimits(const QuorKitPrivate::RequestLimits& limits) { feedLimits_ = limits; }
  static constexpr std::chrono::hours kCheckInterval{24};

 private:
  void runCheck(bool userInitiated);
  void finishCheck(QuorKitPrivate::LimitedRequest& check, bool userInitiated);
  void report(const UpdateError& error, bool userInitiated);
  void scheduleNextCheck();
  std::optional<QUrl> feedURL(std::optional<UpdateError>& error) const;

  std::string currentVersion_;
  UserDriver* driver_;
  UpdaterDelegate* delegate_;
  QuorKitPrivate::NetworkThread* network_;
  QTimer* schedule_;
  QPointer<QuorKitPrivate::LimitedRequest> inFlight_;
  bool started_ = false;
  QuorKitPrivate::RequestLimits feedLimits_ = kFeedLimits;
  // Taken when the updater is made: network replies and timers arrive outside any scope of
  // dependency overrides.
  QuorKit::UserDefaultsClient defaults_;
  QuorKit::NSWorkspaceClient workspace_;
  platform::DateGenerator date_;
};

}  // namespace UpdaterExtras
