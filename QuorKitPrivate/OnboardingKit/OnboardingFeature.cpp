/*
 * Turns the first-run window's actions into state changes and effects. One reducer joins two
 * parts: the permissions feature's own, scoped to its slice of the state, and reduceOwn, which
 * handles the refusal popover, Done and Quit. Done with a required permission missing only opens
 * the refusal; otherwise it records the onboarding and, like Quit, returns the effect that ends
 * the modal loop. That record is what tells a completed run from a quit one.
 */
#include "QuorKitPrivate/OnboardingKit/OnboardingFeature.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "Platform/Store/Store.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"

namespace QuorKitPrivate {

using Effect = platform::Effect<OnboardingFeature::Action>;
using platform::Overloaded;

OnboardingFeature::State::State(const std::vector<Permission>& declared)
    : permissions(declared), shouldShowPermissionsSection(!declared.empty()) {}

namespace {

// Ends the window's modal loop; the controller then closes it.
Effect stopModal() {
  // Looked up while the reducer runs and captured by value, so the task does not depend on which
  // dependencies are in force when it later runs.
  auto application = platform::dependency<QuorKit::NSApplicationClient>();
  return Effect::run(
      [application](platform::Send<OnboardingFeature::Action>) -> platform::Task<void> {
        co_await platform::resumeOnMain();
        application.stopModal();
      });
}

// An info button click counts even when it closes an open reason, as the refusal is then already
// down. A hide does not count, or a row reporting its popover closed could take down the refusal
// that had just replaced it.
bool opensInfoPopover(const PermissionsFeature::Action& action) {
  if (std::holds_alternative<PermissionsFeature::infoButtonClicked>(action)) return true;
  const auto* toggled = std::get_if<PermissionsFeature::popoverToggled>(&action);
  return toggled != nullptr && toggled->isShown;
}

Effect reduceOwn(OnboardingFeature::State& state, const OnboardingFeature::Action& action) {
  return std::visit(Overloaded{
                        [&](const OnboardingFeature::permissions& a) {
                          // A reason shown closes the refusal: one popover at a time.
                          if (opensInfoPopover(a.action)) state.isPopoverShown = false;
                          return Effect::none();
                        },
                        [&](const OnboardingFeature::isPopoverShownChanged& a) {
                          state.isPopoverShown = a.isShown;
                          return Effect::none();
                        },
                        [&](const OnboardingFeature::doneButtonClicked&) {
                          // Only required permissions hold Done back: an empty list, or one with
                          // nothing but optional entries, passes at once.
                          if (!state.permissions.requiredPermissionsGranted()) {
                            for (auto& row : state.permissions.permissions)
                              row.isInfoPopoverShown = false;
                            state.isPopoverShown = true;
                            return Effect::none();
                          }
                          // Written before the stop effect is returned, so code that runs after
                          // the modal loop finds the flag already set.
                          platform::dependency<OnboardingClient>().setIsOnboarded();
                          state.isPopoverShown = false;
                          return stopModal();
                        },
                        [&](const OnboardingFeature::quitButtonClicked&) {
                          state.isPopoverShown = false;
                          return stopModal();
                        },
                    },
                    action);
}

}  // namespace

Effect OnboardingFeature::reduce(State& state, const Action& action) {
  using Case = platform::ActionCase<Action, permissions>;
  // Built once, on the first call, and reused: the state is passed in each time. extract unwraps a
  // permissions action for the child reducer, and embed wraps the actions of the child's effects
  // back into Action.
  static const platform::Reducer<State, Action> reducer =
      platform::scopeReducer<State, Action, PermissionsFeature::State, PermissionsFeature::Action>(
          &State::permissions, &Case::extract, &Case::embed,
          platform::Reducer<PermissionsFeature::State, PermissionsFeature::Action>(
              &PermissionsFeature::reduce),
          platform::Reducer<State, Action>(&reduceOwn));
  return reducer(state, action);
}

// Leaves out popoverText, so two states that differ in nothing else print alike though == tells
// them apart.
std::ostream& operator<<(std::ostream& os, const OnboardingFeature::State& state) {
  return os << "{permissions " << state.permissions << ", section "
            << state.shouldShowPermissionsSection << ", popover " << state.isPopoverShown << "}";
}

std::ostream& operator<<(std::ostream& os, const OnboardingFeature::Action& action) {
  std::visit(
      Overloaded{
          [&](const OnboardingFeature::permissions& a) { os << "permissions(" << a.action << ")"; },
          [&](const OnboardingFeature::isPopoverShownChanged& a) {
            os << "isPopoverShownChanged(" << a.isShown << ")";
          },
          [&](const OnboardingFeature::doneButtonClicked&) { os << "doneButtonClicked"; },
          [&](const OnboardingFeature::quitButtonClicked&) { os << "quitButtonClicked"; },
      },
      action);
  return os;
}

}  // namespace QuorKitPrivate
