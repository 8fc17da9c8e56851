// Showing the panel and what follows its disappearance.

#include <utility>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Platform/Concurrency/MemoryTrim.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"

namespace Tavrel::app {

Effect onActivation(State& state) {
  const bool wasVisible = state.window.isVisible;
  state.window.isVisible = true;
  state.window.topLeftPoint =
      platform::dependency<QuorKitPrivate::QuorAgentWindowManagerClient>().getTopLeftPoint(
          state.window.frame);
  state.searchField.shouldFocus = true;
  Effect restore = restoreSession(state, state.targetApp.has_value());
  // Selecting the preferred layout remembers the current one, to be restored when the panel
  // goes. A second activation while the panel is shown would remember the preferred layout
  // itself (or forget the remembered one) and the user's own layout would be lost.
  Effect inputSource =
      wasVisible ? Effect::none() : Effect::run([](platform::Send<Action>) -> platform::Task<void> {
        platform::dependency<QuorKitPrivate::InputSourceServiceClient>().activatePreferredSource();
        co_return;
      });
  Effect signal = Effect::run([](platform::Send<Action>) -> platform::Task<void> {
    platform::dependency<QuorAnalytics::AnalyticsServiceClient>().signal(
        QuorAnalytics::AnalyticsEvent::appActivated());
    co_return;
  });
  return Effect::merge(std::move(restore), std::move(inputSource), std::move(signal));
}

Effect onHotKeyActivation(State& state) {
  // The key's delivery brought the workspace up to the window active at the press; the watcher's
  // word of a new owner may still be on its way behind the key.
  const auto owner = platform::dependency<QuorKit::NSWorkspaceClient>().menuBarOwningApplication();
  if (!owner ||
      (state.targetApp && owner->processIdentifier() == state.targetApp->processIdentifier))
    return onActivation(state);
  const auto application = RunningApplication::init(*owner);
  Effect retarget = onMenuBarOwnerChanged(state, application, /*readsMenus=*/false);
  // An excluded application keeps the key for itself: no panel over it.
  if (isExcluded(state, application)) return retarget;
  return Effect::merge(std::move(retarget), onActivation(state));
}

Effect onDeactivation(State& state) {
  state.returnAwaitsFetch = false;
  state.targetQuitWhileShown = false;
  saveSession(state, platform::dependency<platform::DateGenerator>().now());
  Effect inputSource = Effect::run([](platform::Send<Action>) -> platform::Task<void> {
    platform::dependency<QuorKitPrivate::InputSourceServiceClient>().restorePreviousSource();
    // What the showing freed (a search over a large menu builds and drops rows by the thousand)
    // stays in glibc's arenas until trimmed; once the panel has hidden, nothing needs it.
    platform::trimFreedMemoryAfter(std::chrono::seconds(2));
    co_return;
  });
  // Nobody looks at the rows of a read that is still going: the application stops being asked
  // (the engine sends nothing more once the read is cancelled), and the next showing reads anew.
  const auto pid = state.targetPID();
  AppSession* session = pid ? state.lookUpSession(*pid) : nullptr;
  Effect hidden = std::move(inputSource);
  if (session != nullptr && session->isFetching) {
    session->isFetching = false;
    hidden = Effect::merge(std::move(hidden), Effect::cancel(AppFeature::menuBarFetchID(*pid)));
  }
  // The owner named while the panel was up becomes the target now, after the read above was let
  // go: its own read (on arrival, as with the panel hidden) must not be the one cancelled.
  if (!state.ownerNamedWhileShown) return hidden;
  const auto named = std::exchange(state.ownerNamedWhileShown, std::nullopt)->application;
  return Effect::merge(std::move(hidden), onMenuBarOwnerChanged(state, named));
}

}  // namespace Tavrel::app
