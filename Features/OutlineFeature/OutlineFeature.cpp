#include "Features/OutlineFeature/OutlineFeature.h"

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
      [&state](const auto& a) -> Effect {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Action::DidDoubleClick>) {
          if (a.row == -1 || a.column == -1) return Effect::none();
          // The delegate runs the selected row: a click on any other row must not run it.
          if (!a.item || a.item != state.selection) return Effect::none();
          return Effect::send(D{D::DidDoubleClick{}});
        } else if constexpr (std::is_same_v<A, Action::DidChangeSelection>) {
          state.selection = a.item ? std::optional<OutlineItem::ID>(a.item->id) : std::nullopt;
          state.statusBarPath = a.item ? a.item->pathComponents : std::vector<std::string>{};
          return Effect::none();
        } else if constexpr (std::is_same_v<A, Action::DidChangeIntrinsicContentHeight>) {
          return Effect::send(D{D::DidChangeIntrinsicContentHeight{a.height}});
        } else if constexpr (std::is_same_v<A, Action::ItemExpanded>) {
          state.expandedItems.insert(a.id);
          state.itemCount = a.rowCount;
          return Effect::none();
        } else if constexpr (std::is_same_v<A, Action::ItemCollapsed>) {
          state.itemCount = a.rowCount;
          state.expandedItems.erase(a.id);
          return Effect::none();
        } else if constexpr (std::is_same_v<A, Action::DidPerformDoubleAction>) {
          return Effect::send(D{D::DidDoubleClick{}});
        } else if constexpr (std::is_same_v<A, Action::DidPerformEvent>) {
          state.currentEvent.reset();
          return Effect::none();
        } else {
          return Effect::none();  // delegate actions are the application's
        }
      },
      action.value);
}

}  // namespace Tavrel
