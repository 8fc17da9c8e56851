// The composition of the root feature with its child features, and the dispatch of every action
// to its handler.

#include "Features/AppFeature/AppFeature.h"

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/Global/Constants.h"
#include "Features/MainWindowFeature/MainView.h"

namespace Tavrel {
namespace {

using namespace app;

// The row that carries a Ctrl-number tag, searched depth first through collapsed rows too.
const OutlineItem* rowWithQuickSelectTag(const std::vector<OutlineItem>& rows, int tag) {
  for (const auto& row : rows) {
    if (row.quickSelectData.tag == tag) return &row;
    if (const auto* below = rowWithQuickSelectTag(row.children, tag)) return below;
  }
  return nullptr;
}

Effect onWindowAction(State& state, const MainWindowFeature::Action& action) {
  const auto* delegate = std::get_if<MainWindowFeature::Action::Delegate>(&action.value);
  if (delegate == nullptr) return Effect::none();
  using D = MainWindowFeature::Action::Delegate;
  if (std::holds_alternative<D::DidDisappear>(delegate->value)) return onDeactivation(state);
  const int tag = std::get<D::QuickSelectMenuItemClicked>(delegate->value).tag;
  const OutlineItem* row = rowWithQuickSelectTag(state.outline.update.items, tag);
  if (row == nullptr) {
    beep();
    return Effect::none();
  }
  state.outline.selection = row->id;
  return onClick(state, false);
}

Effect onOutlineAction(State& state, const OutlineFeature::Action& action) {
  const auto* delegate = std::get_if<OutlineFeature::Action::Delegate>(&action.value);
  if (delegate == nullptr) return Effect::none();
  using D = OutlineFeature::Action::Delegate;
  if (const auto* height = std::get_if<D::DidChangeIntrinsicContentHeight>(&delegate->value)) {
    state.window.height = height->height + MainView::kChromeHeight;
    return Effect::none();
  }
  return onClick(state, false);
}

void onPropagateThemeChanges(State& state) {
  propagateTheme(state.currentTheme(), state);
  rerender(state);
}

}  // namespace

platform::Effect<AppFeature::Action> AppFeature::reduce(State& state, const Action& action) {
  return std::visit(
      [&](const auto& a) -> Effect {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, DidFinishLaunching>) {
          return onDidFinishLaunching(state);
        } else if constexpr (std::is_same_v<A, DidTerminate>) {
          return Effect::cancel(launchEffectsID());
        } else if constexpr (std::is_same_v<A, Activate>) {
          return onActivation(state);
        } else if constexpr (std::is_same_v<A, Toggle>) {
          if (state.window.isVisible) {
            // Hiding only: the deactivation follows when the window reports the panel gone.
            state.window.isVisible = false;
            return Effect::none();
          }
          return onActivation(state);
        } else if constexpr (std::is_same_v<A, RevealMenuItemClicked>) {
          return onClick(state, true);
        } else if constexpr (std::is_same_v<A, BrowsingModeChanged>) {
          rerender(state);
        } else if constexpr (std::is_same_v<A, MenuBarOwnerChanged>) {
          return onMenuBarOwnerChanged(state, a.application);
        } else if constexpr (std::is_same_v<A, RunningApplicationTerminated>) {
          return onRunningApplicationTerminated(state, a.application);
        } else if constexpr (std::is_same_v<A, ScriptsChanged>) {
          onScriptsChanged(state, a.items);
        } else if constexpr (std::is_same_v<A, AppearanceChanged>) {
          state.isLightMode = a.isLightMode;
          onPropagateThemeChanges(state);
        } else if constexpr (std::is_same_v<A, PropagateThemeChanges>) {
          onPropagateThemeChanges(state);
        } else if constexpr (std::is_same_v<A, ThemeStorageChanged>) {
          return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
            co_await platform::yieldNow();
            send(PropagateThemeChanges{});
          });
        } else if constexpr (std::is_same_v<A, MenuBarFetchEnded>) {
          return onMenuBarFetchFinished(state, a.pid, a.result);
        } else if constexpr (std::is_same_v<A, Window>) {
          return onWindowAction(state, a.action);
        } else if constexpr (std::is_same_v<A, SearchField>) {
          return onSearchFieldAction(state, a.action);
        } else if constexpr (std::is_same_v<A, Outline>) {
          return onOutlineAction(state, a.action);
        } else if constexpr (std::is_same_v<A, ListItemClickResult>) {
          if (a.error) return onClickResult(*a.error);
        }
        return Effect::none();
      },
      action);
}

platform::Reducer<AppFeature::State, AppFeature::Action> AppFeature::body() {
  using platform::ActionCase;
  using platform::scopeReducer;
  platform::Reducer<State, Action> root = &AppFeature::reduce;
  auto picker = scopeReducer<State, Action, BrowsingModePickerFeature::State,
                             BrowsingModePickerFeature::Action>(
      &State::browsingModeSelector, &ActionCase<Action, BrowsingModeSelector>::extract,
      &ActionCase<Action, BrowsingModeSelector>::embed, &BrowsingModePickerFeature::reduce, root);
  auto outline = scopeReducer<State, Action, OutlineFeature::State, OutlineFeature::Action>(
      &State::outline, &ActionCase<Action, Outline>::extract, &ActionCase<Action, Outline>::embed,
      &OutlineFeature::reduce, picker);
  auto searchField =
      scopeReducer<State, Action, SearchFieldFeature::State, SearchFieldFeature::Action>(
          &State::searchField, &ActionCase<Action, SearchField>::extract,
          &ActionCase<Action, SearchField>::embed, &SearchFieldFeature::reduce, outline);
  return scopeReducer<State, Action, MainWindowFeature::State, MainWindowFeature::Action>(
      &State::window, &ActionCase<Action, Window>::extract, &ActionCase<Action, Window>::embed,
      &MainWindowFeature::reduce, searchField);
}

}  // namespace Tavrel
