/*
 * Turns each updater state into the strings and flags a settings form shows. A task spawned on the
 * main executor pulls states from the client's stream and hands them to apply, which rebuilds the
 * fields and then signals the change. The button action and the two setters finish by applying the
 * stored state again, so the form shows what the client reports after the call. Release notes are
 * the one field that can outlive a state: they stay until a state replaces or clears them.
 */
#include "QuorKitPrivate/UpdaterExtras/UpdateSettingsViewModel.h"

#include <QPointer>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"

namespace UpdaterExtras {

namespace S = UpdaterManagerStates;

namespace {

// clang-format off
constexpr std::pair<UpdateSettingsViewModel::ButtonText, std::string_view> kButtonTexts[] = {
  {UpdateSettingsViewModel::ButtonText::check,              "Check"},
  {UpdateSettingsViewModel::ButtonText::cancel,             "Cancel"},
  {UpdateSettingsViewModel::ButtonText::download,           "Download"},
  {UpdateSettingsViewModel::ButtonText::installAndRelaunch, "Install and Relaunch"},
};
// clang-format on

platform::Task<void> followStates(platform::AsyncStream<UpdaterManagerState> stream,
                                  QPointer<UpdateSettingsViewModel> model) {
  while (auto state = co_await stream.next()) {
    // The model can be destroyed while the coroutine waits for the next state. QPointer is null
    // from then on, so the loop ends here instead of calling into a dead object.
    if (!model) co_return;
    model->apply(*state);
  }
}

}  // namespace

std::string_view UpdateSettingsViewModel::rawValue(ButtonText text) {
  for (const auto& [value, raw] : kButtonTexts) {
    // A value with no row in the table falls through to an empty view.
    if (value == text) return raw;
  }
  return {};
}

std::optional<UpdateSettingsViewModel::ButtonText> UpdateSettingsViewModel::buttonText(
    std::string_view raw) {
  for (const auto& [value, text] : kButtonTexts) {
    // The match is exact and case-sensitive: "Check" gives check, while "check" gives nullopt.
    if (text == raw) return value;
  }
  return std::nullopt;
}

std::string currentVersionText(const QuorKit::Bundle& bundle) {
  std::optional<std::string> shortVersion, build;
  if (bundle.info) {
    if (auto it = bundle.info->find("CFBundleShortVersionString"); it != bundle.info->end())
      shortVersion = it->second;
    if (auto it = bundle.info->find("CFBundleVersion"); it != bundle.info->end())
      build = it->second;
  }
  // What counts is that a key is present, not that its text is non-empty. "1.2" with build "34"
  // gives "1.2 (34)"; "1.2" with build "1.2" gives just "1.2".
  if (shortVersion && build) {
    return *shortVersion == *build ? *shortVersion : *shortVersion + " (" + *build + ")";
  }
  if (shortVersion) return *shortVersion;
  if (build) return *build;
  return "Unknown";
}

UpdateSettingsViewModel::UpdateSettingsViewModel(QuorKit::Bundle hostBundle, QObject* parent)
    : QObject(parent),
      hostBundle_(std::move(hostBundle)),
      client_(platform::dependency<UpdaterManagerClient>()),
      workspace_(platform::dependency<QuorKit::NSWorkspaceClient>()) {
  // Fills the fields before the stream starts, so the getters have usable values even if no state
  // arrives. It reads client_ and hostBundle_, which the initialiser list has already set.
  apply(S::idle{});
  auto stream = client_.start();
  // Both arguments go in by value, so the coroutine owns the stream and holds a guarded pointer
  // that does not keep the model alive.
  auto task = followStates(std::move(stream), QPointer<UpdateSettingsViewModel>(this));
  updatesObservationTask_ = platform::spawn(std::move(task), platform::mainExecutor());
}

UpdateSettingsViewModel::~UpdateSettingsViewModel() {
  // Stops following the stream; without this the task could go on waiting after its model is gone.
  updatesObservationTask_.cancel();
}

bool UpdateSettingsViewModel::isObserving() const {
  return updatesObservationTask_.valid() && !updatesObservationTask_.isFinished();
}

void UpdateSettingsViewModel::apply(const UpdaterManagerState& state) {
  // The operations below pass state_ itself, so this can be a self-assignment and the parameter
  // may alias the member.
  state_ = state;
  // Refreshed before the visit because the titles for an available update and for the latest
  // version include it.
  currentVersion_ = currentVersionText(hostBundle_);
  lastUpdateCheckDate_ = client_.getLastUpdateCheckDate();
  automaticallyChecksForUpdates_ = client_.getAutomaticallyChecksForUpdates();
  automaticallyDownloadsUpdates_ = client_.getAutomaticallyDownloadsUpdates();

  // Defaults: the quiet form (no bar, "Check" enabled); each state changes what it shows.
  bool clearNotes = false;
  isProgressBarHidden_ = true;
  isProgressIndeterminate_ = false;
  progress_ = std::nullopt;
  title_.clear();
  buttonText_ = ButtonText::check;
  isPrimaryButtonDisabled_ = false;

  // Shared by the download, extraction and installing states. It leaves progress_ empty and the
  // button text at "Check", so a caller with a known fraction sets progress_ afterwards.
  const auto downloading = [&](std::string title, bool indeterminate) {
    isProgressBarHidden_ = false;
    isProgressIndeterminate_ = indeterminate;
    title_ = std::move(title);
    isPrimaryButtonDisabled_ = true;
  };
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::available>) {
          // Overwrites earlier notes even when this update has none. The download, extraction and
          // installing states don't touch them, so the notes stay visible while those states pass.
          releaseNotes_ = s.releaseNotes;
          title_ =
              "A new version is available \u2014 " + s.version + ", you have " + currentVersion_;
          // Both later stages, downloaded and installing, get "Install and Relaunch", which the
          // condition below always leaves disabled.
          buttonText_ = s.stage == S::UpdateStage::notDownloaded ? ButtonText::download
                                                                 : ButtonText::installAndRelaunch;
          // Nothing is ever installed here: what the state offers is the release's download
          // page, so "Download" works when the release names one.
          isPrimaryButtonDisabled_ =
              !(buttonText_ == ButtonText::download && s.downloadPage.has_value());
        } else if constexpr (std::is_same_v<T, S::notFound>) {
          clearNotes = true;
          title_ = "You have the latest version \u2014 " + currentVersion_;
        } else if constexpr (std::is_same_v<T, S::failed>) {
          clearNotes = true;
          // A failed check must not look like "no update": say what went wrong.
          title_ = s.error.message;
        } else if constexpr (std::is_same_v<T, S::downloadStarted> ||
                             std::is_same_v<T, S::downloadProgressed> ||
                             std::is_same_v<T, S::extractionStarted>) {
          // The byte counts in these states are not used for the bar, so it runs without a
          // fraction.
          downloading("Downloading...", true);
        } else if constexpr (std::is_same_v<T, S::extractionProgressed>) {
          downloading("Downloading...", false);
          // Set after the helper, as progress_ was reset at the top: a fraction of 0.4 ends up as
          // a determinate bar at 0.4.
          progress_ = s.fraction;
        } else if constexpr (std::is_same_v<T, S::readyToInstallAndRelaunch>) {
          title_ = "Installing...";
          buttonText_ = ButtonText::installAndRelaunch;
          isPrimaryButtonDisabled_ = true;
        } else if constexpr (std::is_same_v<T, S::installing>) {
          downloading("Installing...", true);
        } else {
          // installedAndRelaunched, idle, dismissed
          clearNotes = true;
        }
      },
      state);
  if (clearNotes) releaseNotes_ = std::nullopt;
  // Emitted last, so a slot that reads the getters sees fields that all belong to the same state.
  Q_EMIT changed();
}

void UpdateSettingsViewModel::performPrimaryAction() {
  if (const auto* available = std::get_if<S::available>(&state_)) {
    // Repeats the condition that enables the button, so a call made while it is disabled opens
    // nothing. An available update never leads to a new check from here.
    if (buttonText_ == ButtonText::download && available->downloadPage)
      workspace_.open(*available->downloadPage);
  } else if (!std::holds_alternative<S::downloadStarted>(state_) &&
             !std::holds_alternative<S::downloadProgressed>(state_) &&
             !std::holds_alternative<S::readyToInstallAndRelaunch>(state_)) {
    client_.checkForUpdates();
  }
  // Picks up whatever the call changed in the client, such as the last check date, even if no new
  // state is published.
  apply(state_);
}

void UpdateSettingsViewModel::setAutomaticallyChecksForUpdates(bool value) {
  // The value goes to the client first and apply reads it back, so the field is never set directly
  // from the argument.
  client_.setAutomaticallyChecksForUpdates(value);
  apply(state_);
}

void UpdateSettingsViewModel::setAutomaticallyDownloadsUpdates(bool value) {
  client_.setAutomaticallyDownloadsUpdates(value);
  apply(state_);
}

}  // namespace UpdaterExtras
