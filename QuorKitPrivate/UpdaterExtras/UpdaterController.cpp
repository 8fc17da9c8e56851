/*
 * Relays the framework's found and not-found reports into one flag that drives the menu title, a
 * notification and a Qt signal. Both reports go through setAreUpdatesAvailable, and the
 * notification it posts is what feeds the asynchronous streams. The standard controller is built
 * lazily with this object as its delegate, so a check requested from the menu can come back here
 * as one of those reports.
 */
#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"

#include <QAction>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterManager.h"

namespace UpdaterExtras {

namespace {

platform::Task<void> forwardFlags(platform::AsyncStream<Notification> notifications,
                                  platform::AsyncStream<bool>::Continuation out) {
  while (auto notification = co_await notifications.next()) {
    // The test is on the pointer, not the value, so false is forwarded too. any_cast needs the
    // exact type: an int 1 is dropped.
    if (const bool* value = std::any_cast<bool>(&notification->object)) out.yield(*value);
  }
}

}  // namespace

UpdaterController& UpdaterController::shared() {
  // Deliberately never deleted, so no destructor runs during static destruction at exit.
  static UpdaterController* controller = new UpdaterController();
  return *controller;
}

UpdaterController::UpdaterController(QObject* parent)
    : QObject(parent),
      notificationCenterClient_(platform::dependency<NotificationCenterClient>()) {}

UpdaterController::~UpdaterController() = default;

StandardUpdaterController& UpdaterController::updaterController() {
  if (!standard_) {
    const auto bundle = platform::dependency<QuorKit::BundleClient>().main();
    standard_ = std::make_unique<StandardUpdaterController>(bundleVersion(bundle), this, this);
  }
  return *standard_;
}

void UpdaterController::checkForUpdates() {
  updaterController().checkForUpdates();
}

bool UpdaterController::validateMenuItem(QAction* item) {
  const auto selector = item->property("selector").toString();
  // An item without the property returns here with its text and enabled state untouched.
  if (selector.isEmpty()) return true;
  if (selector == "checkForUpdates:") {
    item->setText(areUpdatesAvailable_ ? QString::fromUtf8("Updates Available\u2026")
                                       : QString::fromUtf8("Check for Updates\u2026"));
  }
  item->setEnabled(true);
  return true;
}

void UpdaterController::setAreUpdatesAvailable(bool value) {
  // Stored before anything is announced, so a listener that calls areUpdatesAvailable() gets the
  // new value.
  areUpdatesAvailable_ = value;
  notificationCenterClient_.center->post({kAreUpdatesAvailableNotification, value});
  Q_EMIT areUpdatesAvailableChanged(value);
}

platform::AsyncStream<bool> UpdaterController::areUpdatesAvailableStream() {
  auto [stream, continuation] = platform::AsyncStream<bool>::makeStream();
  // Subscribed now, so nothing posted after this call is missed.
  auto notifications =
      notificationCenterClient_.center->notifications(kAreUpdatesAvailableNotification);
  auto task = forwardFlags(std::move(notifications), continuation);
  auto handle = platform::spawn(std::move(task), platform::mainExecutor());
  // Ties the forwarding task to its stream: when the consumer's side terminates, the task is
  // cancelled rather than left waiting for notifications.
  continuation.onTermination([handle](platform::StreamTermination) { handle.cancel(); });
  return std::move(stream);
}

void UpdaterController::didFindValidUpdate(const AppcastItem&) {
  setAreUpdatesAvailable(true);
}

void UpdaterController::didNotFindUpdate() {
  setAreUpdatesAvailable(false);
}

}  // namespace UpdaterExtras
