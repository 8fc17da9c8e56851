/*
 * Copies a theme's colors and glass flag into the window, main view, search field and outline
 * states.
 */
#include "Features/AppFeature/Internal/Handlers.h"

namespace Tavrel::app {

// Rows already in the outline keep their styling: renderOutline reads state.currentTheme() itself
// when it next builds them.
void propagateTheme(const TavrelSettings::Theme& theme, State& state) {
  state.window.backgroundColor = theme.background;
  state.mainView.noTargetAppSecondaryColor = theme.secondaryText;
  state.mainView.noTargetAppTitleColor = theme.text;
  state.mainView.separatorColor = theme.border;
  state.mainView.isGlassEffectEnabled = theme.isGlassEffectEnabled;
  state.mainView.backgroundColor = theme.background;
  state.searchField.scopeLabelColor = theme.secondaryText;
  state.outline.counterTextColor = theme.secondaryText;
  state.outline.rowSelectionColor = theme.selection;
  state.outline.separatorColor = theme.border;
}

}  // namespace Tavrel::app
