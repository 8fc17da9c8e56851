#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRuleDialogFeature.h"

namespace TavrelSettings {

using Feature = MenuBarRuleDialogFeature;
using Effect = platform::Effect<Feature::Action>;

Effect Feature::reduce(State& state, const Action& action) {
  return std::visit(
      [&](const auto& a) -> Effect {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SetDescription>) {
          state.rule.description = a.text;
        } else if constexpr (std::is_same_v<A, SetPredicate>) {
          state.rule.predicate = a.text;
        } else if constexpr (std::is_same_v<A, CancelButtonClicked>) {
          return Effect::send(Delegate{Delegate::Dismiss{}});
        } else if constexpr (std::is_same_v<A, SaveButtonClicked>) {
          // The rule as it stands now, then the close: the parent stores before it dismisses.
          return Effect::merge(Effect::send(Delegate{Delegate::SaveRule{state.rule}}),
                               Effect::send(Delegate{Delegate::Dismiss{}}));
        }
        return Effect::none();
      },
      action);
}

}  // namespace TavrelSettings
