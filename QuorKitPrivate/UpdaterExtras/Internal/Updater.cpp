#include "QuorKitPrivate/UpdaterExtras/Internal/Updater.h"

#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"

namespace UpdaterExtras {

namespace {

bool isLoopback(const QUrl& url) {
  if (url.host() == "localhost") return true;
  QHostAddress address;
  return address.setAddress(url.host()) && address.isLoopback();
}

std::string appName() {
  return QuorKit::mainBundleName();
}

}  // namespace

Updater::Updater(std::string currentVersion, UserDriver* driver, UpdaterDelegate* delegate,
                 QObject* parent)
    : QObject(parent),
      currentVersion_(std::move(currentVersion)),
      driver_(driver),
      delegate_(delegate),
      network_(new QNetworkAccessManager(this)),
      schedule_(new QTimer(this)),
      defaults_(platform::dependency<QuorKit::UserDefaultsClient>()),
      workspace_(platform::dependency<QuorKit::NSWorkspaceClient>()),
      date_(platform::dependency<platform::DateGenerator>()) {
  schedule_->setSingleShot(true);
  connect(schedule_, &QTimer::timeout, this, [this] {
    if (automaticallyChecksForUpdates()) checkForUpdatesInBackground();
    scheduleNextCheck();
  });
}

Updater::~Updater() = default;

std::optional<QUrl> Updater::feedURL(std::optional<UpdateError>& error) const {
  const auto text = defaults_.string(UpdaterKeys::feedURL);
  if (!text || text->empty()) {
    error = UpdateError{UpdateError::Code::noFeedURL,
                        "Updates for " + appName() + " come from the system's package manager."};
    return std::nullopt;
  }
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  // Plain http would let anyone on the path announce a release and pick its download page;
  // it is accepted only for a feed served on this machine.
  const bool secure = url.isValid() && !url.host().isEmpty() &&
                      (url.scheme() == "https" || (url.scheme() == "http" && isLoopback(url)));
  if (!secure) {
    error = UpdateError{UpdateError::Code::insecureFeedURL,
                        "The update feed address \"" + *text + "\" is not an https address."};
    return std::nullopt;
  }
  return url;
}

std::optional<UpdateError> Updater::start() {
  std::optional<UpdateError> error;
  if (!feedURL(error)) return error;
  if (started_) return std::nullopt;
  started_ = true;
  if (!defaults_.object(UpdaterKeys::automaticallyChecks)) {
    QPointer<Updater> self(this);
    driver_->showUpdatePermissionRequest([self](UpdatePermissionResponse response) {
      if (!self) return;
      self->setAutomaticallyChecksForUpdates(response.automaticUpdateChecks);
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
    schedule_->stop();
    return;
  }
  const auto now = date_.now();
  const auto last = lastUpdateCheckDate();
  auto wait = last ? duration_cast<milliseconds>(*last + kCheckInterval - now) : milliseconds(0);
  // Never in the first minute after start: the desktop is still settling.
  wait = std::clamp(wait, milliseconds(minutes(1)), milliseconds(kCheckInterval));
  schedule_->start(wait);
}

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
  request.setTransferTimeout(kTransferTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
  auto* reply = network_->get(request);
  inFlight_ = reply;
  if (userInitiated) {
    QPointer<QNetworkReply> guard(reply);
    driver_->showUserInitiatedUpdateCheck([guard] {
      if (guard) guard->abort();
    });
  }
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaximumFeedBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, userInitiated] { finishCheck(reply, userInitiated); });
}

void Updater::finishCheck(QNetworkReply* reply, bool userInitiated) {
  reply->deleteLater();
  inFlight_ = nullptr;
  if (reply->error() != QNetworkReply::NoError) {
    const bool tooLarge = reply->bytesAvailable() > kMaximumFeedBytes ||
                          reply->error() == QNetworkReply::OperationCanceledError;
    std::string text =
        reply->error() == QNetworkReply::OperationCanceledError && !tooLarge
            ? "The update check was cancelled."
            : "The update feed could not be read: " + reply->errorString().toStdString();
    report({UpdateError::Code::network, text}, userInitiated);
    return;
  }
  const auto data = reply->read(kMaximumFeedBytes + 1);
  if (data.size() > kMaximumFeedBytes) {
    report({UpdateError::Code::malformedFeed, "The update feed is too large."}, userInitiated);
    return;
  }
  auto parsed = parseAppcast(data);
  if (auto* failure = std::get_if<AppcastParseError>(&parsed)) {
    report({UpdateError::Code::malformedFeed,
            "The update feed could not be understood: " + failure->message},
           userInitiated);
    return;
  }
  defaults_.setAny(platform::DefaultsValue::Date::from(date_.now()), UpdaterKeys::lastCheckDate);
  const auto& items = std::get<std::vector<AppcastItem>>(parsed);
  auto found = newestItem(items, currentVersion_);
  const auto skipped = defaults_.string(UpdaterKeys::skippedVersion);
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
    if (!driver_->shouldShowScheduledUpdate(*found, focus)) return;
  }
  QPointer<Updater> self(this);
  const auto update = *found;
  driver_->showUpdateFound(
      update, UpdateStageValue::notDownloaded, [self, update](UpdateChoice choice) {
        if (!self) return;
        auto& defaults = self->defaults_;
        switch (choice) {
          case UpdateChoice::skip:
            defaults.setAny(platform::DefaultsValue(update.version), UpdaterKeys::skippedVersion);
            break;
          case UpdateChoice::install:
            // Installing is the user's, from the download page.
            if (update.downloadPage) self->workspace_.open(*update.downloadPage);
            break;
          case UpdateChoice::dismiss:
            break;
        }
        self->driver_->dismissUpdateInstallation();
      });
}

bool Updater::automaticallyChecksForUpdates() const {
  return defaults_.bool_(UpdaterKeys::automaticallyChecks);
}

void Updater::setAutomaticallyChecksForUpdates(bool value) {
  defaults_.setBool(value, UpdaterKeys::automaticallyChecks);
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
  if (!value || !value->asDate()) return std::nullopt;
  return value->asDate()->timePoint();
}

}  // namespace UpdaterExtras
