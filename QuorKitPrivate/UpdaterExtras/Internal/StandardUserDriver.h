#pragma once

#include <QObject>
#include <QPointer>

#include "QuorKitPrivate/UpdaterExtras/Internal/Updater.h"

#include <QMessageBox>

namespace UpdaterExtras {

// Questions the standard driver leaves to its owner.
class StandardUserDriverDelegate {
 public:
  virtual ~StandardUserDriverDelegate() = default;
  virtual bool supportsGentleScheduledUpdateReminders() const { return false; }
  virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(const AppcastItem&,
                                                                    bool immediateFocus) {
    (void)immediateFocus;
    return true;
  }
};

// The framework's own windows: small non-modal message boxes, so nothing here ever blocks the
// event loop or the launch. One box at a time; a new step replaces the previous box.
class StandardUserDriver final : public QObject, public UserDriver {
  Q_OBJECT

 public:
  explicit StandardUserDriver(StandardUserDriverDelegate* delegate, QObject* parent = nullptr);
  ~StandardUserDriver() override;

  void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) override;
  void showUserInitiatedUpdateCheck(std::function<void()> cancel) override;
  void showUpdateFound(const AppcastItem& update, UpdateStageValue stage,
                       std::function<void(UpdateChoice)> reply) override;
  void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledge) override;
  void showUpdaterError(const UpdateError& error, std::function<void()> acknowledge) override;
  void dismissUpdateInstallation() override;
  bool shouldShowScheduledUpdate(const AppcastItem& update, bool immediateFocus) override;

  // The box on screen, if any (for checks).
  QMessageBox* currentBox() const { return box_; }

 private:
  QMessageBox* replaceBox();
  StandardUserDriverDelegate* delegate_;
  QPointer<QMessageBox> box_;
};

// The framework's standard controller: an updater with the standard driver, started at once.
class StandardUpdaterController final : public QObject {
  Q_OBJECT

 public:
  StandardUpdaterController(std::string currentVersion, UpdaterDelegate* updaterDelegate,
                            StandardUserDriverDelegate* driverDelegate, QObject* parent = nullptr);
  Updater& updater() { return *updater_; }
  StandardUserDriver& userDriver() { return *driver_; }
  // A check the user asked for, with the framework's boxes.
  void checkForUpdates() { updater_->checkForUpdates(); }
  // Why starting failed (no feed, for one), if it did.
  const std::optional<UpdateError>& startError() const { return startError_; }

 private:
  StandardUserDriver* driver_;
  Updater* updater_;
  std::optional<UpdateError> startError_;
};

}  // namespace UpdaterExtras
