#include "QuorKitPrivate/UpdaterExtras/UpdatesMenuItem.h"

#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"

namespace UpdaterExtras {

CheckForUpdates::CheckForUpdates(QObject* parent)
    : QAction(QString::fromUtf8("Check for Updates\u2026"), parent) {
  auto& controller = UpdaterController::shared();
  setProperty("selector", QString("checkForUpdates:"));
  setProperty("target", QVariant::fromValue<QObject*>(&controller));
  setProperty("keyEquivalent", QString());
  connect(this, &QAction::triggered, &controller,
          [] { UpdaterController::shared().checkForUpdates(); });
  // Qt menus have no validation pass of their own: follow the flag as it changes, too.
  connect(&controller, &UpdaterController::areUpdatesAvailableChanged, this,
          [this] { validate(); });
  validate();
}

bool CheckForUpdates::validate() {
  return UpdaterController::shared().validateMenuItem(this);
}

}  // namespace UpdaterExtras
