/*
 * Reduces the actions of the rule dialog. Edits go straight into the draft rule in the state,
 * while the buttons answer with Delegate actions that come back through the same reducer. There
 * they change nothing, since the parent acts on them.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRuleDialogFeature.h"

#include "Platform/Foundation/Overloaded.h"

namespace TavrelSettings {

using Feature = MenuBarRuleDialogFeature;
using Effect = platform::Effect<Feature::Action>;

Effect Feature::reduce(State& state, const Action& action) {
  return std::visit(platform::Overloaded{
                        [&](const SetDescription& a) -> Effect {
                          state.rule.description = a.text;
                          return Effect::none();
                        },
                        [&](const SetPredicate& a) -> Effect {
                          // Kept as entered, without parsing, so a half-typed condition is a valid
                          // draft state.
                          state.rule.predicate = a.text;
                          return Effect::none();
                        },
                        [](const CancelButtonClicked&) -> Effect {
                          // The draft is left as it is; it goes away when the parent drops the
                          // dialog's state.
                          return Effect::send(Delegate{Delegate::Dismiss{}});
                        },
                        [&](const SaveButtonClicked&) -> Effect {
                          // The rule as it stands now, then the close: the parent stores before it
                          // dismisses.
                          return Effect::merge(
                              Effect::send(Delegate{Delegate::SaveRule{state.rule}}),
                              Effect::send(Delegate{Delegate::Dismiss{}}));
                        },
                        [](const Delegate&) -> Effect { return Effect::none(); },  // the parent's
                    },
                    action);
}

}  // namespace TavrelSettings
