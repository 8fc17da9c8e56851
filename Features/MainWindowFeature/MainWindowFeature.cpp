#include "Features/MainWindowFeature/MainWindowFeature.h"

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"

namespace Tavrel {

platform::Effect<MainWindowFeature::Action> MainWindowFeature::reduce(State& state,
                                                                      const Action& action) {
  using Effect = platform::Effect<Action>;
  using D = Action::Delegate;
  return std::visit(
      [&state](const auto& a) -> Effect {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Action::DidBecomeKey>) {
          const auto manager = platform::dependency<QuorKitPrivate::QuorAgentWindowManagerClient>();
          state.topLeftPoint = manager.getTopLeftPoint(a.currentFrame);
          return Effect::none();
        } else if constexpr (std::is_same_v<A, Action::DidResignKey>) {
          state.frame = a.currentFrame;
          // Without a screen there is nothing to remember the position against, but the panel
          // still closes: the session is saved and the input source restored either way.
          if (a.screen) {
            const auto manager =
                platform::dependency<QuorKitPrivate::QuorAgentWindowManagerClient>();
            manager.setTopLeftPoint(a.currentFrame, *a.screen);
          }
          state.isVisible = false;
          return Effect::send(D{D::DidDisappear{}});
        } else if constexpr (std::is_same_v<A, Action::QuickSelectMenuItemClicked>) {
          return Effect::send(D{D::QuickSelectMenuItemClicked{a.tag}});
        } else if constexpr (std::is_same_v<A, Action::ViewAsListMenuItemClicked>) {
          state.browsingMode.set(BrowsingMode::list);
          return Effect::none();
        } else if constexpr (std::is_same_v<A, Action::ViewAsOutlineMenuItemClicked>) {
          state.browsingMode.set(BrowsingMode::outline);
          return Effect::none();
        } else {
          return Effect::none();
        }
      },
      action.value);
}

}  // namespace Tavrel
