#pragma once

#include <QWidget>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace UpdaterExtras {

class UpdateSettingsViewModel;

// The fuller form of the updates settings: status, current version, last check, release notes,
// progress and the primary button over UpdateSettingsViewModel (made with Tavrel's own bundle).
// The application shows the first form; this one is offered to hosts. Main thread only.
class UpdatesSettingsViewV2 final : public QWidget {
  Q_OBJECT

 public:
  explicit UpdatesSettingsViewV2(const std::string& label, QWidget* parent = nullptr);

  UpdateSettingsViewModel* viewModel() const { return model_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* lastCheckedLabel() const { return lastChecked_; }
  QLabel* releaseNotesLabel() const { return notes_; }
  QProgressBar* progressBar() const { return progress_; }
  QPushButton* primaryButton() const { return button_; }
  QCheckBox* automaticallyChecksToggle() const { return checks_; }
  QCheckBox* automaticallyDownloadsToggle() const { return downloads_; }

 private:
  void render();
  UpdateSettingsViewModel* model_;
  QLabel* title_;
  QLabel* version_;
  QWidget* lastCheckedRow_;
  QLabel* lastChecked_;
  QLabel* notes_;
  QProgressBar* progress_;
  QPushButton* button_;
  QCheckBox* checks_;
  QCheckBox* downloads_;
};

}  // namespace UpdaterExtras
