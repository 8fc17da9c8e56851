#pragma once

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Store/Effect.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"

namespace QuorKitPrivate {

// The logic of the first-run window: the embedded permissions feature, the refusal popover and
// the completion (or the user's decision to quit) that ends the window's modal loop.
struct OnboardingFeature {
  struct State {
    std::string popoverText = "All required permissions must be granted.";
    PermissionsFeature::State permissions;
    bool shouldShowPermissionsSection = false;
    bool isPopoverShown = false;

    State() = default;
    explicit State(const std::vector<Permission>& declared);
    friend bool operator==(const State&, const State&) = default;
  };

  struct permissions {
    PermissionsFeature::Action action;
    friend bool operator==(const permissions&, const permissions&) = default;
  };
  struct isPopoverShownChanged {
    bool isShown = false;
    friend bool operator==(const isPopoverShownChanged&, const isPopoverShownChanged&) = default;
  };
  struct doneButtonClicked {
    friend bool operator==(const doneButtonClicked&, const doneButtonClicked&) = default;
  };
  // The way out when access cannot be granted: ends the modal loop without onboarding; the
  // controller then asks the application to quit.
  struct quitButtonClicked {
    friend bool operator==(const quitButtonClicked&, const quitButtonClicked&) = default;
  };
  using Action =
      std::variant<permissions, isPopoverShownChanged, doneButtonClicked, quitButtonClicked>;

  // onboardingClient and nsApplicationClient (stopModal) from the registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

std::ostream& operator<<(std::ostream& os, const OnboardingFeature::State& state);
std::ostream& operator<<(std::ostream& os, const OnboardingFeature::Action& action);

}  // namespace QuorKitPrivate
