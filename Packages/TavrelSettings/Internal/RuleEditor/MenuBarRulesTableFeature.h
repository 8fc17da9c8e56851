#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRuleDialogFeature.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Store/Effect.h"

namespace TavrelSettings {

// The Rules pane: the user's exclusion rules in their stored order, added, edited and duplicated
// through the rule dialog, removed, and reordered or added by drag and drop. After every change
// it replaces the whole stored list at once, under the shared value's lock, from the reducer:
// one writer, in the order of the actions, so no change can overtake or lose another.
struct MenuBarRulesTableFeature {
  // One row: a rule, or a stored entry that is not one (kept and written back unchanged, so a
  // save never drops what the user cannot see repaired; shown as invalid and removable). A rule
  // whose condition does not parse is shown as invalid too (it is left out where rules apply),
  // and stays a rule that can be edited.
  struct Item {
    std::string id;  // the rule's id; "invalid:<n>" for an entry that is not a rule
    std::optional<MenuBarRule> rule;
    StoredRuleEntry stored;  // what was stored, for an entry that is not a rule
    std::string problem;     // why it is invalid; empty for a rule that applies
    bool operator==(const Item&) const = default;

    // The row of a rule: invalid when its condition does not parse.
    static Item of(const MenuBarRule& rule);
    bool isValid() const { return problem.empty(); }
  };

  struct State {
    std::vector<Item> items;
    std::optional<std::string> selection;
    std::optional<MenuBarRuleDialogFeature::State> addRule;
    std::optional<std::string> dropError;  // why the last text drop was refused
    platform::Shared<RuleDictionaries> menuBarRules{menuBarRulesSetting()};

    const Item* item(const std::string& id) const;
    bool operator==(const State& other) const;
  };

  struct SelectionChanged {
    std::optional<std::string> id;
    bool operator==(const SelectionChanged&) const = default;
  };
  // The dialog's actions, or the end of its presentation by the sheet.
  struct Dismiss {
    bool operator==(const Dismiss&) const = default;
  };
  struct AddRule {
    std::variant<MenuBarRuleDialogFeature::Action, Dismiss> action;
    bool operator==(const AddRule&) const = default;
  };
  // Rules dragged within the table (or already decoded): moved to, or added at, `index`.
  struct OnDrop {
    int index = 0;
    std::vector<MenuBarRule> rules;
    bool operator==(const OnDrop&) const = default;
  };
  // Text dropped from outside: rule JSON (one object or an array) or predicate text; checked
  // before anything is stored.
  struct OnTextDrop {
    int index = 0;
    std::string text;
    bool operator==(const OnTextDrop&) const = default;
  };
  struct DropErrorDismissed {
    bool operator==(const DropErrorDismissed&) const = default;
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
  struct EditButtonClicked {
    bool operator==(const EditButtonClicked&) const = default;
  };
  struct OnDoubleClick {
    bool operator==(const OnDoubleClick&) const = default;
  };
  struct DuplicateButtonClicked {
    bool operator==(const DuplicateButtonClicked&) const = default;
  };
  struct HelpButtonClicked {
    bool operator==(const HelpButtonClicked&) const = default;
  };

  using Action = std::variant<SelectionChanged, AddRule, OnDrop, OnTextDrop, DropErrorDismissed,
                              OnAppear, CreateButtonClicked, DeleteButtonClicked, EditButtonClicked,
                              OnDoubleClick, DuplicateButtonClicked, HelpButtonClicked>;

  // The rules a text dropped from outside stands for, or why it is refused. `newID` names a
  // rule made from predicate text.
  struct DecodedDrop {
    std::vector<MenuBarRule> rules;
    std::string error;
  };
  static DecodedDrop decodeDroppedText(const std::string& text,
                                       const std::function<std::string()>& newID);

  // Uses the UUID generator and the workspace client (open) of the dependency registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace TavrelSettings
