#pragma once

#include <QWidget>
#include <string>

class QCheckBox;
class QLabel;

namespace UpdaterExtras {

class Updater;

// The General pane's updates row: the two automatic-update settings of the shared controller's
// updater. Making it makes the standard controller when there is none yet (which starts the
// updater). The toggles start from the updater's settings and then keep their own values; only a
// change the user makes is written. Main thread only.
class UpdatesSettingsView final : public QWidget {
  Q_OBJECT

 public:
  explicit UpdatesSettingsView(const std::string& label, QWidget* parent = nullptr);

  QCheckBox* automaticallyChecksToggle() const { return checks_; }
  QCheckBox* automaticallyDownloadsToggle() const { return downloads_; }
  QLabel* label() const { return label_; }

 private:
  Updater& updater_;
  QLabel* label_;
  QCheckBox* checks_;
  QCheckBox* downloads_;
};

}  // namespace UpdaterExtras
