/*
 * Holds the rules of the excluded-applications list. Each action goes through reduce, which edits
 * the working rows in the state; adding and deleting then copy the rows' identifiers to the shared
 * setting. OnAppear fills the rows from that setting and has to come before the first add or
 * delete, because persist replaces the stored list with whatever the rows hold. A new sort order
 * changes the rows alone and reaches the setting with the next add or delete.
 */
#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableFeature.h"

#include <algorithm>

#include "Platform/Foundation/Overloaded.h"

namespace TavrelSettings {

using Feature = DisabledAppsTableFeature;
using Effect = platform::Effect<Feature::Action>;

namespace {

// Rows with equal names keep their relative order, since the sort is stable. With an empty
// state.sort the comparator answers false for every pair and the order stays as it was.
void sortItems(Feature::State& state) {
  // Names are looked up once per sort, not once per comparison.
  std::vector<std::pair<std::string, QuorKit::AppPickerItem>> named;
  // std::move is only a cast here: name() is read before emplace_back moves the item out.
  for (auto& item : state.items) named.emplace_back(item.name(), std::move(item));
  std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
    for (const auto& order : state.sort) {
      if (a.first == b.first) continue;
      return order.ascending ? a.first < b.first : b.first < a.first;
    }
    return false;
  });
  state.items.clear();
  for (auto& [name, item] : named) state.items.push_back(std::move(item));
}

bool contains(const Feature::State& state, const std::string& id) {
  return std::any_of(state.items.begin(), state.items.end(),
                     [&](const auto& item) { return item.bundleID == id; });
}

// The identifiers are collected before the lock is taken, so the lock covers just one move.
void persist(Feature::State& state) {
  std::vector<std::string> ids;
  for (const auto& item : state.items) ids.push_back(item.bundleID);
  state.globalShortcutExcludedApps.withLock(
      [&](std::vector<std::string>& stored) { stored = std::move(ids); });
}

}  // namespace

bool Feature::State::operator==(const State& other) const {
  return globalShortcutExcludedApps.get() == other.globalShortcutExcludedApps.get() &&
         items == other.items && selection == other.selection &&
         isNewItemFormShown == other.isNewItemFormShown && sort == other.sort;
}

Effect Feature::reduce(State& state, const Action& action) {
  std::visit(platform::Overloaded{
                 [&](const SelectionChanged& a) { state.selection = a.ids; },
                 [&](const ToggleIsNewItemFormShown& a) { state.isNewItemFormShown = a.value; },
                 [&](const SortChanged& a) {
                   state.sort = a.sort;
                   sortItems(state);
                 },
                 [&](const OnNewItemFormCompletion& a) {
                   for (const auto& item : a.items) {
                     // Checked against the growing list, so an application picked twice in one go
                     // is added once too.
                     if (!contains(state, item.bundleID)) state.items.push_back(item);
                   }
                   sortItems(state);
                   persist(state);
                 },
                 [&](const OnAppear&) {
                   // Starting from empty makes a repeated OnAppear a reload; rows that are no
                   // longer stored disappear.
                   state.items.clear();
                   for (const auto& id : state.globalShortcutExcludedApps.get()) {
                     if (!contains(state, id)) state.items.push_back({id});
                   }
                   sortItems(state);
                 },
                 [&](const CreateButtonClicked&) { state.isNewItemFormShown = true; },
                 [&](const DeleteButtonClicked&) {
                   // Leaves before persist, so a delete with nothing selected writes nothing.
                   if (state.selection.empty()) return;
                   std::erase_if(state.items, [&](const auto& item) {
                     return state.selection.count(item.bundleID) > 0;
                   });
                   persist(state);
                   state.selection.clear();
                 },
             },
             action);
  return Effect::none();
}

}  // namespace TavrelSettings
