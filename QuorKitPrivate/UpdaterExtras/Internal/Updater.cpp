/*
 * Runs one feed check at a time and turns its result into calls on the driver and the delegate and
 * into stored settings. A check begins with the user or with a timer; both go through runCheck,
 * which sends the request, and finishCheck, which parses the reply and picks the release to offer.
 * The userInitiated flag travels the whole way and decides whether failures and empty results are
 * shown. The settings are read from the user defaults when needed, so they carry over from one run
 * to the next.
 */
#include "QuorKitPrivate/UpdaterExtras/Internal/Updater.h"

#include <QGuiApplication>
#include <QNetworkRequest>
#include <QTimer>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"

namespace UpdaterExtras {

namespace {

std::string appName() {
  return QuorKit::mainBundleName();
}

// What a stopped check tells the user.
UpdateError stoppedCheckError(const QuorKitPrivate::RequestStop& stop) {
  using Reason = QuorKitPrivate::RequestStop::Reason;
  // A stop has its own text for each reason, so the user can tell a slow server from an oversized
  // feed or a refused redirect.
  switch (stop.reason) {
    case Reason::cancelled:
      return {UpdateError::Code::cancelled, "The update check was cancelled."};
    case Reason::bodyTooLarge:
      return {UpdateError::Code::malformedFeed, "The update feed is too large."};
    case Reason::timedOut:
      return {UpdateError::Code::network, "The update feed could not be read: it took too long."};
    case Reason::refusedRedirect:
      return {UpdateError::Code::insecureFeedURL, "The update feed was redirected to \"" +
                                                      stop.redirectTarget.toString().toStdString() +
                                                      "\", which is not an https address."};
  }
  // Reached only by a reason without a case above; it keeps a return value on that path.
  return {UpdateError::Code::network, "The update feed could not be read."};
}

}  // namespace

Updater::Updater(std::string currentVersion, UserDriver* driver, UpdaterDelegate* delegate,
                 QObject* parent)
    : QObject(parent),
      currentVersion_(std::move(currentVersion)),
      driver_(driver),
      delegate_(delegate),
      network_(new QuorKitPrivate::NetworkThread(this)),
      schedule_(new QTimer(this)),
      defaults_(platform::dependency<QuorKit::UserDefaultsClient>()),
      workspace_(platform::dependency<QuorKit::NSWorkspaceClient>()),
      date_(platform::dependency<platform::DateGenerator>()) {
  // Single shot, because the wait depends on the stored date of the last check and is worked out
  // again for each round.
  schedule_->setSingleShot(true);
  connect(schedule_, &QTimer::timeout, this, [this] {
    // The setting is read again here, as the stored value may have changed since the timer was
    // set.
    if (automaticallyChecksForUpdates()) checkForUpdatesInBackground();
    scheduleNextCheck();
  });
}

Updater::~Updater() = default;

// Reads the default on each call, so a feed changed after start is tested and used by the next
// check. The error is filled in on exactly the paths that return nullopt, and runCheck
// dereferences it on that ground.
std::optional<QUrl> Updater::feedURL(std::optional<UpdateError>& error) const {
  const auto text = defaults_.string(UpdaterKeys::feedURL);
  if (!text || text->empty()) {
    error = UpdateError{UpdateError::Code::noFeedURL,
                        "Updates for " + appName() + " come from the system's package manager."};
    return std::nullopt;
  }
  // Strict mode rejects malformed text, where Qt's tolerant mode would try to repair it into some
  // other address.
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  // Plain http would let anyone on the path announce a release and pick its download page.
  if (!QuorKitPrivate::isPermittedServiceURL(url)) {
    error = UpdateError{UpdateError::Code::insecureFeedURL,
                        "The update feed address \"" + *text + "\" is not an https address."};
    return std::nullopt;
  }
  return url;
}

std::optional<UpdateError> Updater::start() {
  std::optional<UpdateError> error;
  if (!feedURL(error)) return error;
  // The feed is tested before this, so a repeated call still reports a bad one. With a good feed
  // it neither asks for permission again nor touches the timer.
  if (started_) return std::nullopt;
  started_ = true;
  // An absent key means the question is still open; a stored false is an answer and is not asked
  // about again. While the question is open, start sets no timer and leaves that to the reply.
  if (!defaults_.object(UpdaterKeys::automaticallyChecks)) {
    QPointer<Updater> self(this);
    driver_->showUpdatePermissionRequest([self](UpdatePermissionResponse response) {
      if (!self) return;
      self->setAutomaticallyChecksForUpdates(response.automaticUpdateChecks);
      // Without an answer about downloads the stored setting stays as it was.
      if (response.automaticUpdateDownloading)
        self->setAutomaticallyDownloadsUpdates(*response.automaticUpdateDownloading);
      self->scheduleNextCheck();
    });
  } else {
    scheduleNextCheck();
  }
  return std::nullopt;
}

void Updater::scheduleNextCheck() {
  using namespace std::chrono;
  if (!automaticallyChecksForUpdates()) {
    // Drops a wait that was set while automatic checks were still on.
    schedule_->stop();
    return;
  }
  const auto now = date_.now();
  const auto last = lastUpdateCheckDate();
  // A check 20 hours ago leaves 4 hours to wait. One 30 hours ago gives minus 6 hours and no check
  // at all gives zero; the clamp below raises both to one minute. A last date in the future, as
  // after the clock was set back, gives more than 24 hours and is cut to 24.
  auto wait = last ? duration_cast<milliseconds>(*last + kCheckInterval - now) : milliseconds(0);
  // Never in the first minute after start: the desktop is still settling.
  wait = std::clamp(wait, milliseconds(minutes(1)), milliseconds(kCheckInterval));
  schedule_->start(wait);
}

// True from the sending of a request until finishCheck clears the pointer. A found update still
// waiting for the user's answer does not count, so another check may start meanwhile.
bool Updater::sessionInProgress() const {
  return !inFlight_.isNull();
}

void Updater::checkForUpdates() {
  runCheck(true);
}

void Updater::checkForUpdatesInBackground() {
  runCheck(false);
}

void Updater::report(const UpdateError& error, bool userInitiated) {
  // A scheduled check keeps its failures to itself: nobody asked, and the next one may work.
  if (!userInitiated) return;
  driver_->showUpdaterError(error, [] {});
}

void Updater::runCheck(bool userInitiated) {
  // A background check that meets a running one is dropped without a word. The running one goes on
  // with its own flag, so a user's click does not turn a silent check into a visible one.
  if (sessionInProgress()) {
    if (userInitiated)
      report({UpdateError::Code::busy, "An update check is already in progress."}, true);
    return;
  }
  std::optional<UpdateError> error;
  const auto url = feedURL(error);
  if (!url) {
    report(*error, userInitiated);
    return;
  }
  QNetworkRequest request(*url);
  request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
  auto* check =
      QuorKitPrivate::LimitedRequest::send(*network_, request, "GET", {}, feedLimits_, this);
  inFlight_ = check;
  if (userInitiated) {
    // The driver may keep the cancel callback after finishCheck has disposed of the request; the
    // guard is then null and a late cancel does nothing.
    QPointer<QuorKitPrivate::LimitedRequest> guard(check);
    driver_->showUserInitiatedUpdateCheck([guard] {
      if (guard) guard->cancel();
    });
  }
  connect(check, &QuorKitPrivate::LimitedRequest::finished, this,
          [this, check, userInitiated] { finishCheck(*check, userInitiated); });
}

void Updater::finishCheck(QuorKitPrivate::LimitedRequest& check, bool userInitiated) {
  // The request is still emitting its finished signal, so it is deleted later, from the event
  // loop, and can be read until this method returns.
  check.deleteLater();
  // Cleared before the driver or delegate is called, so that a check they start in response is not
  // refused as busy.
  inFlight_ = nullptr;
  if (const auto& stop = check.stopped()) {
    report(stoppedCheckError(*stop), userInitiated);
    return;
  }
  if (const auto& outcome = check.outcome(); outcome.error != QNetworkReply::NoError) {
    report({UpdateError::Code::network,
            "The update feed could not be read: " + outcome.errorString.toStdString()},
           userInitiated);
    return;
  }
  auto parsed = parseAppcast(check.body());
  if (auto* failure = std::get_if<AppcastParseError>(&parsed)) {
    report({UpdateError::Code::malformedFeed,
            "The update feed could not be understood: " + failure->message},
           userInitiated);
    return;
  }
  // Stored only once a feed has been parsed, whether or not it holds an update, so a failed check
  // does not push the next one back.
  defaults_.setAny(platform::DefaultsValue::Date::from(date_.now()), UpdaterKeys::lastCheckDate);
  const auto& items = std::get<std::vector<AppcastItem>>(parsed);
  auto found = newestItem(items, currentVersion_);
  const auto skipped = defaults_.string(UpdaterKeys::skippedVersion);
  // With 2.0 skipped, a scheduled check that finds 2.0 counts as finding nothing, while a user's
  // check still offers it. A later 2.1 no longer matches the stored text and is offered again.
  if (found && !userInitiated && skipped && *skipped == found->version) found.reset();
  if (!found) {
    if (delegate_) delegate_->didNotFindUpdate();
    if (userInitiated) {
      driver_->showUpdateNotFound(
          {UpdateError::Code::noUpdate,
           "You're up to date: " + appName() + " " + currentVersion_ + " is the newest version."},
          [] {});
    }
    return;
  }
  if (delegate_) delegate_->didFindValidUpdate(*found);
  if (!userInitiated) {
    const bool focus = QGuiApplication::applicationState() == Qt::ApplicationActive;
    // The delegate has already been told, so an update the driver declines to show is still known
    // to it.
    if (!driver_->shouldShowScheduledUpdate(*found, focus)) return;
  }
  QPointer<Updater> self(this);
  // The reply may run long after the parsed items are gone, so it carries its own copy.
  const auto update = *found;
  driver_->showUpdateFound(
      update, UpdateStageValue::notDownloaded, [self, update](UpdateChoice choice) {
        if (!self) return;
        auto& defaults = self->defaults_;
        switch (choice) {
          case UpdateChoice::skip:
            // One version is remembered at a time; skipping another replaces it.
            defaults.setAny(platform::DefaultsValue(update.version), UpdaterKeys::skippedVersion);
            break;
          case UpdateChoice::install:
            // Installing is the user's, from the download page.
            if (update.downloadPage) self->workspace_.open(*update.downloadPage);
            break;
          case UpdateChoice::dismiss:
            // "Later": the update stays found, and a driver that shows it keeps showing it.
            return;
        }
        self->driver_->dismissUpdateInstallation();
      });
}

bool Updater::automaticallyChecksForUpdates() const {
  return defaults_.bool_(UpdaterKeys::automaticallyChecks);
}

void Updater::setAutomaticallyChecksForUpdates(bool value) {
  defaults_.setBool(value, UpdaterKeys::automaticallyChecks);
  // Before start the value is only stored; afterwards the timer is set or stopped at once.
  if (started_) scheduleNextCheck();
}

bool Updater::automaticallyDownloadsUpdates() const {
  return defaults_.bool_(UpdaterKeys::automaticallyDownloads);
}

void Updater::setAutomaticallyDownloadsUpdates(bool value) {
  defaults_.setBool(value, UpdaterKeys::automaticallyDownloads);
}

std::optional<std::chrono::system_clock::time_point> Updater::lastUpdateCheckDate() const {
  const auto value = defaults_.object(UpdaterKeys::lastCheckDate);
  // A stored value that is not a date counts as no check yet.
  if (!value || !value->asDate()) return std::nullopt;
  return value->asDate()->timePoint();
}

}  // namespace UpdaterExtras
