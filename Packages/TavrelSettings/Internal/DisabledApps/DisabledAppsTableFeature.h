#pragma once

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Packages/TavrelSettings/Public/Settings.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/Features/AppPicker/AppPicker.h"

namespace TavrelSettings {

// The applications in which the panel's hot key does nothing. The rows are a working copy of the
// stored list; every addition and removal writes the whole list back, in display order, under
// the shared value's lock.
struct DisabledAppsTableFeature {
  // One comparator: the application's name, in either order.
  struct SortOrder {
    bool ascending = true;
    bool operator==(const SortOrder&) const = default;
  };

  struct State {
    platform::Shared<std::vector<std::string>> globalShortcutExcludedApps{
        globalShortcutExcludedAppsSetting()};
    std::vector<QuorKit::AppPickerItem> items;
    std::set<std::string> selection;
    bool isNewItemFormShown = false;
    std::vector<SortOrder> sort{SortOrder{}};

    bool operator==(const State& other) const;
  };

  struct SelectionChanged {
    std::set<std::string> ids;
    bool operator==(const SelectionChanged&) const = default;
  };
  struct ToggleIsNewItemFormShown {
    bool value = false;
    bool operator==(const ToggleIsNewItemFormShown&) const = default;
  };
  struct SortChanged {
    std::vector<SortOrder> sort;
    bool operator==(const SortChanged&) const = default;
  };
  struct OnNewItemFormCompletion {
    std::vector<QuorKit::AppPickerItem> items;
    bool operator==(const OnNewItemFormCompletion&) const = default;
  };
  struct OnAppear {
    bool operator==(const OnAppear&) const = default;
  };
  struct CreateButtonClicked {
    bool operator==(const CreateButtonClicked&) const = default;
  };
  struct DeleteButtonClicked {
    bool operator==(const DeleteButtonClicked&) const = default;
  };
  using Action =
      std::variant<SelectionChanged, ToggleIsNewItemFormShown, SortChanged, OnNewItemFormCompletion,
                   OnAppear, CreateButtonClicked, DeleteButtonClicked>;

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace TavrelSettings
