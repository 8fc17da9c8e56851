#pragma once

#include <QAction>

namespace UpdaterExtras {

// The "Check for Updates…" item of the status menu. Its target is the shared update controller;
// its title follows the controller's flag ("Updates Available…" while an update is known), and it
// is always enabled.
class CheckForUpdates final : public QAction {
  Q_OBJECT

 public:
  explicit CheckForUpdates(QObject* parent = nullptr);
  // Brings the title in line with the controller (run when a menu holding it is about to show).
  bool validate();
};

}  // namespace UpdaterExtras
