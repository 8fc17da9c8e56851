/*
 * Turns what the panel window reports into state changes and messages for the application.
 * Becoming key looks up the remembered top-left point for the current frame; losing key saves one
 * if a screen is given, then hides the panel and sends DidDisappear. Quick select is passed on
 * with its tag, and the View commands write the shared browsing mode.
 */
#include "Features/MainWindowFeature/MainWindowFeature.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"

namespace Tavrel {

platform::Effect<MainWindowFeature::Action> MainWindowFeature::reduce(State& state,
                                                                      const Action& action) {
  using Effect = platform::Effect<Action>;
  using D = Action::Delegate;
  // Overloaded needs a handler for each alternative of Action::Value, so an alternative added
  // without one does not compile.
  return std::visit(
      platform::Overloaded{
          [&state](const Action::DidBecomeKey& a) -> Effect {
            const auto manager =
                platform::dependency<QuorKitPrivate::QuorAgentWindowManagerClient>();
            // An empty answer replaces the old point, and applyTopLeftPoint then leaves a visible
            // panel where it is.
            state.topLeftPoint = manager.getTopLeftPoint(a.currentFrame);
            return Effect::none();
          },
          [&state](const Action::DidResignKey& a) -> Effect {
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
          },
          [](const Action::QuickSelectMenuItemClicked& a) -> Effect {
            return Effect::send(D{D::QuickSelectMenuItemClicked{a.tag}});
          },
          [&state](const Action::ViewAsListMenuItemClicked&) -> Effect {
            state.browsingMode.set(BrowsingMode::list);
            return Effect::none();
          },
          [&state](const Action::ViewAsOutlineMenuItemClicked&) -> Effect {
            state.browsingMode.set(BrowsingMode::outline);
            return Effect::none();
          },
          [](const D&) -> Effect { return Effect::none(); },  // the application's
      },
      action.value);
}

}  // namespace Tavrel
