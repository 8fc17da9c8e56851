#pragma once

#include <QObject>
#include <chrono>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterManagerClient.h"

namespace UpdaterExtras {

// Everything the second updates form shows, derived from the updater manager's states. The view
// only reads the fields (after `changed`) and calls the operations below. Main thread only.
class UpdateSettingsViewModel final : public QObject {
  Q_OBJECT

 public:
  enum class ButtonText { check, cancel, download, installAndRelaunch };
  static std::string_view rawValue(ButtonText text);
  static std::optional<ButtonText> buttonText(std::string_view rawValue);

  // Takes the updater manager client (and the browser, for "Download") from the registry, applies
  // `idle` and starts following the manager's states.
  explicit UpdateSettingsViewModel(QuorKit::Bundle hostBundle, QObject* parent = nullptr);
  ~UpdateSettingsViewModel() override;

  // Brings every field in line with `state`, reading the version, the last check date and the two
  // settings afresh.
  void apply(const UpdaterManagerState& state);

  // The primary button: opens the download page of an available update; in the states that offer
  // nothing else it starts a check. Then re-applies the stored state.
  void performPrimaryAction();
  void setAutomaticallyChecksForUpdates(bool value);
  void setAutomaticallyDownloadsUpdates(bool value);

  const std::string& title() const { return title_; }
  const std::optional<std::string>& releaseNotes() const { return releaseNotes_; }
  std::optional<double> progress() const { return progress_; }
  ButtonText buttonText() const { return buttonText_; }
  const std::string& currentVersion() const { return currentVersion_; }
  std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate() const {
    return lastUpdateCheckDate_;
  }
  bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
  bool automaticallyDownloadsUpdates() const { return automaticallyDownloadsUpdates_; }
  bool isProgressBarHidden() const { return isProgressBarHidden_; }
  bool isProgressIndeterminate() const { return isProgressIndeterminate_; }
  bool isPrimaryButtonDisabled() const { return isPrimaryButtonDisabled_; }
  const UpdaterManagerState& state() const { return state_; }
  bool isObserving() const;

 Q_SIGNALS:
  // After every apply.
  void changed();

 private:
  std::string title_;
  std::optional<std::string> releaseNotes_;
  std::optional<double> progress_;
  ButtonText buttonText_ = ButtonText::check;
  std::string currentVersion_ = "Unknown";
  std::optional<std::chrono::system_clock::time_point> lastUpdateCheckDate_;
  bool automaticallyChecksForUpdates_ = false;
  bool automaticallyDownloadsUpdates_ = false;
  bool isProgressBarHidden_ = true;
  bool isProgressIndeterminate_ = false;
  bool isPrimaryButtonDisabled_ = false;
  QuorKit::Bundle hostBundle_;
  UpdaterManagerState state_ = UpdaterManagerStates::idle{};
  platform::TaskHandle<void> updatesObservationTask_;
  UpdaterManagerClient client_;
  QuorKit::NSWorkspaceClient workspace_;
};

// The version line of a bundle: "<short> (<build>)" when they differ, whichever exists alone,
// else "Unknown".
std::string currentVersionText(const QuorKit::Bundle& bundle);

}  // namespace UpdaterExtras
