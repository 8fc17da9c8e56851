#pragma once

#include <QObject>
#include <memory>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/StandardUserDriver.h"
#include "QuorKitPrivate/UpdaterExtras/NotificationCenter.h"

class QAction;

namespace UpdaterExtras {

// The notification posted on every assignment of areUpdatesAvailable; its object is the new
// value as a bool.
inline constexpr const char* kAreUpdatesAvailableNotification = "areUpdatesAvailable";

// Stands between the application and the update framework's standard flow: it owns the
// standard updater controller (made on first use, which starts the updater), remembers whether
// the last check found an update, announces each change, and performs "Check for Updates…".
// Main thread only.
class UpdaterController final : public QObject,
                                public UpdaterDelegate,
                                public StandardUserDriverDelegate {
  Q_OBJECT

 public:
  // The one controller of the process, made on first use with the registry's notification centre.
  static UpdaterController& shared();

  explicit UpdaterController(QObject* parent = nullptr);
  ~UpdaterController() override;

  // The framework's standard controller, made (and its updater started) on the first call.
  StandardUpdaterController& updaterController();
  bool hasUpdaterController() const { return standard_ != nullptr; }

  // Retitles a "checkForUpdates:" item: "Updates Available…" while an update is known, otherwise
  // "Check for Updates…". Every item is enabled.
  bool validateMenuItem(QAction* item);

  bool areUpdatesAvailable() const { return areUpdatesAvailable_; }
  // Posts the notification on every assignment, also of an unchanged value.
  void setAreUpdatesAvailable(bool value);
  // One value per notification posted from now on; notifications whose object is not a bool are
  // dropped.
  platform::AsyncStream<bool> areUpdatesAvailableStream();

  // Framework reports and questions.
  void didFindValidUpdate(const AppcastItem& update) override;
  void didNotFindUpdate() override;
  bool supportsGentleScheduledUpdateReminders() const override { return true; }
  bool standardUserDriverShouldHandleShowingScheduledUpdate(const AppcastItem&,
                                                            bool immediateFocus) override {
    return immediateFocus;
  }

 public Q_SLOTS:
  // The action of "Check for Updates…": a user-initiated check with the framework's boxes.
  void checkForUpdates();

 Q_SIGNALS:
  void areUpdatesAvailableChanged(bool value);

 private:
  NotificationCenterClient notificationCenterClient_;
  std::unique_ptr<StandardUpdaterController> standard_;
  bool areUpdatesAvailable_ = false;
};

}  // namespace UpdaterExtras
