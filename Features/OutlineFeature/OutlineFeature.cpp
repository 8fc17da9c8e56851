/*
 * Reduces the result list's actions: selection and row-count reports are written into the state,
 * while double clicks and content heights go up as Delegate actions for the application. The state
 * a double click is checked against is the selection an earlier DidChangeSelection left there, so
 * that action has to arrive first.
 */
#include "Features/OutlineFeature/OutlineFeature.h"

#include "Platform/Foundation/Overloaded.h"

namespace Tavrel {

std::string OutlineFeature::State::itemCountText() const {
  if (itemCount == 0) return {};
  if (itemCount == 1) return "1 Item";
  return std::to_string(itemCount) + " Items";
}

platform::Effect<OutlineFeature::Action> OutlineFeature::reduce(State& state,
                                                                const Action& action) {
  using Effect = platform::Effect<Action>;
  using D = Action::Delegate;
  return std::visit(
      platform::Overloaded{
          [&state](const Action::DidDoubleClick& a) -> Effect {
            // The view reports -1 for both when the click hits no row.
            if (a.row == -1 || a.column == -1) return Effect::none();
            // The delegate runs the selected row: a click on any other row must not run it.
            if (!a.item || a.item != state.selection) return Effect::none();
            return Effect::send(D{D::DidDoubleClick{}});
          },
          [&state](const Action::DidChangeSelection& a) -> Effect {
            state.selection = a.item ? std::optional<OutlineItem::ID>(a.item->id) : std::nullopt;
            // Set together with the selection, so without an item both are emptied.
            state.statusBarPath = a.item ? a.item->pathComponents : std::vector<std::string>{};
            return Effect::none();
          },
          [](const Action::DidChangeIntrinsicContentHeight& a) -> Effect {
            return Effect::send(D{D::DidChangeIntrinsicContentHeight{a.height}});
          },
          [&state](const Action::ItemExpanded& a) -> Effect {
            state.expandedItems.insert(a.id);
            // The count is a total, not a difference: expanding a row with 3 children in a list of
            // 5 reports 8.
            state.itemCount = a.rowCount;
            return Effect::none();
          },
          [&state](const Action::ItemCollapsed& a) -> Effect {
            state.itemCount = a.rowCount;
            state.expandedItems.erase(a.id);
            return Effect::none();
          },
          [](const Action::DidPerformDoubleAction&) -> Effect {
            return Effect::send(D{D::DidDoubleClick{}});
          },
          [&state](const Action::DidPerformEvent&) -> Effect {
            // Emptied once performed, so that an equal event set later is again a change of state.
            state.currentEvent.reset();
            return Effect::none();
          },
          [](const D&) -> Effect { return Effect::none(); },  // the application's
      },
      action.value);
}

}  // namespace Tavrel
