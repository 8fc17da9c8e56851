#pragma once

#include <string>
#include <variant>

#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Platform/Store/Effect.h"

namespace TavrelSettings {

// The rule dialog: edits one rule's description and predicate. It writes nothing itself: OK
// hands the rule to the parent and closes, Cancel only closes. Closing is a delegate action too,
// which the parent answers by ending the presentation.
struct MenuBarRuleDialogFeature {
  struct State {
    MenuBarRule rule;
    bool operator==(const State&) const = default;
  };

  struct Delegate {
    struct SaveRule {
      MenuBarRule rule;
      bool operator==(const SaveRule&) const = default;
    };
    struct Dismiss {
      bool operator==(const Dismiss&) const = default;
    };
    std::variant<SaveRule, Dismiss> value;
    bool operator==(const Delegate&) const = default;
  };
  struct SetDescription {
    std::string text;
    bool operator==(const SetDescription&) const = default;
  };
  struct SetPredicate {
    std::string text;
    bool operator==(const SetPredicate&) const = default;
  };
  struct CancelButtonClicked {
    bool operator==(const CancelButtonClicked&) const = default;
  };
  struct SaveButtonClicked {
    bool operator==(const SaveButtonClicked&) const = default;
  };
  using Action =
      std::variant<Delegate, SetDescription, SetPredicate, CancelButtonClicked, SaveButtonClicked>;

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace TavrelSettings
