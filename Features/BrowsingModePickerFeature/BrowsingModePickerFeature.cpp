#include "Features/BrowsingModePickerFeature/BrowsingModePickerFeature.h"

namespace Tavrel {

platform::Effect<BrowsingModePickerFeature::Action> BrowsingModePickerFeature::reduce(
    State& state, const Action& action) {
  // Any segment but the second (also -1, no selection) is the list.
  state.browsingMode.set(action.value.segment == 1 ? BrowsingMode::outline : BrowsingMode::list);
  return platform::Effect<Action>::none();
}

}  // namespace Tavrel
