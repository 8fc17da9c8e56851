/*
 * Reduces the theme editor's actions on the working theme. The four change actions go through
 * edit(), which assigns a changed copy back to the state. Cancel and Save leave the state alone
 * and send a Delegate action carrying the outcome, on which this reducer itself does nothing.
 */
#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorFeature.h"

#include "Platform/Foundation/Overloaded.h"

namespace TavrelSettings {
namespace {

using platform::Overloaded;

using Feature = ThemeEditorFeature;
using Effect = platform::Effect<Feature::Action>;

// One edit is one assignment of a changed copy, so observers hear it once (or not at all when
// the value is already equal).
template <class Edit>
Effect edit(Feature::State& state, Edit&& change) {
  // The kind is checked here as well as in the form, so a change sent by another route cannot
  // alter a built-in theme.
  if (state.theme.kind != Theme::Kind::custom) return Effect::none();
  Theme copy = state.theme;
  change(copy);
  if (!(copy == state.theme)) state.theme = std::move(copy);
  return Effect::none();
}

}  // namespace

Effect ThemeEditorFeature::reduce(State& state, const Action& action) {
  return std::visit(
      Overloaded{
          [&](const NameChanged& a) { return edit(state, [&](Theme& t) { t.name = a.name; }); },
          [&](const BoolChanged& a) {
            // Member access binds tighter than .*, so this writes the field of t that a.keyPath
            // points to.
            return edit(state, [&](Theme& t) { t.*a.keyPath = a.value; });
          },
          [&](const ColorChanged& a) {
            return edit(state, [&](Theme& t) { t.*a.keyPath = a.value; });
          },
          [&](const DoubleChanged& a) {
            return edit(state, [&](Theme& t) { t.*a.keyPath = a.value; });
          },
          [&](const Delegate&) { return Effect::none(); },
          [&](const CancelButtonClicked&) { return Effect::send(Delegate{Delegate::Cancel{}}); },
          [&](const SaveButtonClicked&) {
            // No delegate is sent in this case, so the parent hears nothing of the click.
            if (state.theme.kind != Theme::Kind::custom) return Effect::none();
            return Effect::send(Delegate{Delegate::Save{state.theme}});
          },
      },
      action);
}

}  // namespace TavrelSettings
