#pragma once

#include "Features/Global/BrowsingMode.h"
#include "Platform/Store/Effect.h"

namespace Tavrel {

// The two-segment control of the header: segment 0 is the list, 1 the outline.
struct BrowsingModePickerFeature {
  struct State {
    platform::Shared<BrowsingMode> browsingMode = sharedBrowsingMode();
    friend bool operator==(const State&, const State&) = default;
  };
  struct Action {
    struct SelectedSegmentChanged {
      int segment = -1;
      friend bool operator==(const SelectedSegmentChanged&,
                             const SelectedSegmentChanged&) = default;
    };
    SelectedSegmentChanged value;
    Action(SelectedSegmentChanged c) : value(c) {}  // NOLINT: the one case converts
    friend bool operator==(const Action&, const Action&) = default;
  };

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace Tavrel
