// The composition of the root feature with its child features, and the dispatch of every action
// to its handler.

#include "Features/AppFeature/AppFeature.h"

#include <utility>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/Global/Constants.h"
#include "Features/MainWindowFeature/MainView.h"
#include "Platform/Foundation/Overloaded.h"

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

// Of the ranked rows, only the first ones can carry a number: only those are made.
const OutlineItem* rowWithQuickSelectTag(const OutlineRows& rows, int tag) {
  if (const auto* row = rowWithQuickSelectTag(rows.head().get(), tag)) return row;
  const RankedRows* ranked = rows.ranked();
  for (std::size_t i = 0; ranked != nullptr && i < ranked->size() && i < kQuickSelectCount; ++i) {
    if ((*ranked)[i].quickSelectData.tag == tag) return &(*ranked)[i];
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
  using A = AppFeature;
  return std::visit(
      platform::Overloaded{
          [&](const A::DidFinishLaunching&) { return onDidFinishLaunching(state); },
          [](const A::DidTerminate&) { return Effect::cancel(launchEffectsID()); },
          [&](const A::Activate&) { return onActivation(state); },
          [&](const A::Toggle&) {
            if (state.window.isVisible) {
              // Hiding only: the deactivation follows when the window reports the panel gone.
              state.window.isVisible = false;
              return Effect::none();
            }
            // The press has its application in front until it ends; a panel shown now would take
            // the keyboard from it, and the application would take it back. A press still going
            // once the hold of the keys has let the keyboard go hears of the hot key
            // (PressSession::personMovedOn): it takes no further step and closes what it opened,
            // so the panel shows soon (PressEnded).
            if (state.pressesUnderWay > 0) {
              state.showsAfterPress = !state.showsAfterPress;
              return Effect::none();
            }
            return onHotKeyActivation(state);
          },
          [&](const A::RevealMenuItemClicked&) { return onClick(state, true); },
          [&](const A::BrowsingModeChanged&) {
            rerender(state);
            return Effect::none();
          },
          [&](const A::MenuBarOwnerChanged& a) {
            return onMenuBarOwnerNamed(state, a.application);
          },
          [&](const A::RunningApplicationTerminated& a) {
            return onRunningApplicationTerminated(state, a.application);
          },
          [&](const A::ScriptsChanged& a) { return onScriptsChanged(state, a.items, a.limits); },
          [&](const A::AppearanceChanged& a) {
            state.isLightMode = a.isLightMode;
            onPropagateThemeChanges(state);
            return Effect::none();
          },
          [&](const A::PropagateThemeChanges&) {
            onPropagateThemeChanges(state);
            return Effect::none();
          },
          [](const A::ThemeStorageChanged&) {
            return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
              co_await platform::yieldNow();
              send(PropagateThemeChanges{});
            });
          },
          [&](const A::ExcludedAppsChanged&) { return onExcludedAppsChanged(state); },
          [&](const A::MenuBarFetchEnded& a) {
            return onMenuBarFetchFinished(state, a.pid, a.result);
          },
          [&](const A::Window& a) { return onWindowAction(state, a.action); },
          [&](const A::SearchField& a) { return onSearchFieldAction(state, a.action); },
          [&](const A::Outline& a) { return onOutlineAction(state, a.action); },
          [](const A::ListItemClickResult& a) {
            return a.error ? onClickResult(*a.error, a.itemRan) : Effect::none();
          },
          [&](const A::PressEnded& a) { return onPressEnded(state, a); },
          // The child features reduce these themselves (body()).
          [](const A::MainView&) { return Effect::none(); },
          [](const A::BrowsingModeSelector&) { return Effect::none(); },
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
