/*
 * Runs the rules table: loading, selecting, dropping, deleting and editing through a child dialog.
 * The rows in state.items are a working copy of the stored list, made by OnAppear, and each change
 * to them ends in writeBack, which stores the whole list. Entries that cannot be used as rules
 * stay in the table as rows with a problem text and are written back as they were found. A new,
 * duplicated or edited rule exists only as the dialog's draft until the dialog sends SaveRule, and
 * then reduceDialog puts it into the rows.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRulesTableFeature.h"

#include <QUrl>
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "Platform/Foundation/Predicate.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenForUser.h"

namespace TavrelSettings {

using Feature = MenuBarRulesTableFeature;
using State = Feature::State;
using Effect = platform::Effect<Feature::Action>;
using Dialog = MenuBarRuleDialogFeature;

namespace {

// Text of white space alone gives an empty string. For two spaces, "ab" and a newline, first is 2
// and last is 3, so two characters are taken from position 2.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Has to follow each change to state.items. The order of the rows becomes the stored order.
void writeBack(State& state) {
  RuleDictionaries dictionaries;
  dictionaries.reserve(state.items.size());
  for (const auto& item : state.items) {
    // A row without a rule returns its original entry, so saving one rule does not lose the
    // unreadable ones beside it.
    dictionaries.push_back(item.rule ? StoredRuleEntry(item.rule->rawValue()) : item.stored);
  }
  // A stored value that is no list of rules at all was shown as no rules: keep it, never write
  // over what was not read.
  setAsideUnreadable(keys::menuBarRules, [](const platform::DefaultsValue& value) {
    return RuleListCodec::decode(value).has_value();
  });
  state.menuBarRules.withLock([&](RuleDictionaries& stored) { stored = std::move(dictionaries); });
}

// Asked only about entries that loadItems turned down. knownRule means the entry did decode, which
// leaves a repeated id as the reason.
std::string entryProblem(const StoredRuleEntry& entry, bool knownRule) {
  if (!entry.unreadableJSON.empty()) return "The stored entry is not an object of texts.";
  return knownRule ? "Another rule has the same id." : "A key is missing or the id is not a UUID.";
}

// Gives one row per stored entry, in the stored order, and drops none. Stored entries A, a broken
// one and A again become rows with the ids A, "invalid:1" and "invalid:2".
std::vector<Feature::Item> loadItems(const RuleDictionaries& dictionaries) {
  std::vector<Feature::Item> items;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < dictionaries.size(); ++i) {
    const auto& entry = dictionaries[i];
    std::optional<MenuBarRule> rule;
    if (entry.unreadableJSON.empty()) rule = MenuBarRule::fromRawValue(entry.dictionary);
    // An id is recorded only for a decoded rule, and insert reports false for one already seen, so
    // the first rule with an id wins.
    if (rule && seen.insert(rule->id).second) {
      items.push_back(Feature::Item::of(*rule));
      continue;
    }
    // The entry's index keeps these ids distinct, so that such a row can be selected and deleted
    // like the others.
    items.push_back({"invalid:" + std::to_string(i), std::nullopt, entry,
                     entryProblem(entry, rule.has_value())});
  }
  return items;
}

std::optional<std::size_t> position(const State& state, const std::string& id) {
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    if (state.items[i].id == id) return i;
  }
  return std::nullopt;
}

// Moves rules already in the list and adds new ones in a single step, matching by id. With rows A
// B C D and A dropped at index 3, the gap is 3; A sits above it, so the target becomes 2. Removing
// A leaves B C D, and inserting at 2 gives B C A D.
void drop(State& state, int index, const std::vector<MenuBarRule>& dropped) {
  std::vector<MenuBarRule> rules;
  std::set<std::string> ids;
  for (const auto& rule : dropped) {
    // A rule id that occurs twice in the drop is inserted once, with its first content.
    if (ids.insert(rule.id).second) rules.push_back(rule);
  }
  // The index names a gap in the list as it stands before the drop: every moved rule that sat
  // above it closes a row of that gap.
  std::size_t at =
      static_cast<std::size_t>(std::clamp<int>(index, 0, static_cast<int>(state.items.size())));
  // Fixed before the loop, because at shrinks while the positions are still compared with the
  // original gap.
  const std::size_t gap = at;
  for (const auto& rule : rules) {
    if (auto pos = position(state, rule.id); pos && *pos < gap) --at;
  }
  // The rows are replaced by the dropped versions, so a dropped rule with a known id also updates
  // that row's content.
  std::erase_if(state.items, [&](const Feature::Item& item) { return ids.count(item.id) > 0; });
  at = std::min(at, state.items.size());
  std::vector<Feature::Item> inserted;
  for (const auto& rule : rules) inserted.push_back(Feature::Item::of(rule));
  state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(),
                     inserted.end());
  writeBack(state);
}

// Null when nothing is selected, when the selected id has no row, or when the row holds no
// readable rule. The pointer leads into state.items and lasts only until the rows change, so
// callers copy the rule.
const MenuBarRule* selectedRule(const State& state) {
  if (!state.selection) return nullptr;
  const auto* item = state.item(*state.selection);
  return item && item->rule ? &*item->rule : nullptr;
}

std::string newUUID() {
  return platform::dependency<platform::UUIDGenerator>().generate();
}

// Handles the dialog's actions on the parent's side. The child reducer runs first and edits the
// draft; then the parent looks for a Delegate action and stores the rule or ends the dialog.
Effect reduceDialog(State& state, const Feature::AddRule& action) {
  // This is the presentation's own dismissal, separate from the Dismiss the dialog sends as a
  // delegate.
  if (std::holds_alternative<Feature::Dismiss>(action.action)) {
    state.addRule.reset();
    return Effect::none();
  }
  const auto& child = std::get<Dialog::Action>(action.action);
  // Once the dialog is gone its late actions are ignored, a save among them. SaveRule therefore
  // has to arrive before Dismiss.
  if (!state.addRule) return Effect::none();
  // The child's effects yield dialog actions, so each is wrapped in AddRule to find its way back
  // here.
  Effect effect = Dialog::reduce(*state.addRule, child).map<Feature::Action>([](Dialog::Action a) {
    return Feature::Action{Feature::AddRule{std::move(a)}};
  });
  if (const auto* delegate = std::get_if<Dialog::Delegate>(&child)) {
    if (const auto* save = std::get_if<Dialog::Delegate::SaveRule>(&delegate->value)) {
      // A known id means an edit and keeps the row's place; an unknown one, from a new or
      // duplicated rule, goes to the end.
      if (auto pos = position(state, save->rule.id)) {
        state.items[*pos] = Feature::Item::of(save->rule);
      } else {
        state.items.push_back(Feature::Item::of(save->rule));
      }
      writeBack(state);
    } else {
      // Delegate has two alternatives, so what is not SaveRule is Dismiss.
      state.addRule.reset();
    }
  }
  return effect;
}

}  // namespace

// A rule whose condition does not parse stays a full rule: it can still be edited and is stored as
// usual, and the row merely carries the problem text.
Feature::Item Feature::Item::of(const MenuBarRule& rule) {
  const std::string problem = rulePredicateProblem(rule.predicate);
  return {rule.id, rule, {}, problem.empty() ? "" : "The condition does not parse: " + problem};
}

// The pointer leads into items and is invalid after any change to that vector. The first match is
// returned, null if there is none.
const Feature::Item* State::item(const std::string& id) const {
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

bool State::operator==(const State& other) const {
  return items == other.items && selection == other.selection && addRule == other.addRule &&
         dropError == other.dropError && menuBarRules.get() == other.menuBarRules.get();
}

// Turns dropped text into rules, or into an error with no rules. The first visible character
// decides: a brace or bracket means JSON, and such text is not tried as a condition afterwards.
// Anything else has to parse as a condition.
Feature::DecodedDrop Feature::decodeDroppedText(const std::string& text,
                                                const std::function<std::string()>& newID) {
  const std::string body = trimmed(text);
  DecodedDrop result;
  if (body.empty()) {
    result.error = "The dropped text is empty.";
    return result;
  }
  if (body.front() == '{' || body.front() == '[') {
    try {
      const auto json = nlohmann::json::parse(body);
      if (json.is_array()) {
        // One element that cannot be converted throws and refuses the whole drop; the handler
        // below clears the rules already read.
        for (const auto& element : json) result.rules.push_back(element.get<MenuBarRule>());
      } else {
        result.rules.push_back(json.get<MenuBarRule>());
      }
    } catch (const std::exception& error) {
      result.rules.clear();
      result.error = std::string("The dropped text is not a rule: ") + error.what();
      return result;
    }
    for (const auto& rule : result.rules) {
      auto parsed = platform::parsePredicate(rule.predicate);
      if (!parsed) {
        result.error = "The dropped rule \u201C" + rule.description +
                       "\u201D has a condition that does not parse: " + parsed.error().message;
        // Cleared only after the message is built, because rule refers to an element of this
        // vector. Returning at once also leaves the loop before its iterators are used again.
        result.rules.clear();
        return result;
      }
    }
    // Reached with an empty array, which is valid JSON.
    if (result.rules.empty()) result.error = "The dropped text holds no rule.";
    return result;
  }
  auto parsed = platform::parsePredicate(body);
  if (!parsed) {
    result.error = "The dropped text is neither a rule nor a condition: " + parsed.error().message;
    return result;
  }
  // A bare condition has no description, so its own text serves as both.
  auto rule = MenuBarRule::make(newID(), body, body);
  if (rule) result.rules.push_back(std::move(*rule));
  return result;
}

Effect Feature::reduce(State& state, const Action& action) {
  // Shared by the Edit button and the double click. The dialog gets a copy, so cancelling leaves
  // the row untouched; without a readable selected rule nothing opens.
  const auto edit = [&]() -> Effect {
    if (const auto* rule = selectedRule(state)) state.addRule = Dialog::State{*rule};
    return Effect::none();
  };
  return std::visit(platform::Overloaded{
                        [&](const SelectionChanged& a) -> Effect {
                          state.selection = a.id;
                          return Effect::none();
                        },
                        [&](const AddRule& a) -> Effect { return reduceDialog(state, a); },
                        [&](const OnDrop& a) -> Effect {
                          drop(state, a.index, a.rules);
                          return Effect::none();
                        },
                        [&](const OnTextDrop& a) -> Effect {
                          auto decoded = decodeDroppedText(a.text, newUUID);
                          // A refused drop leaves the rows and the setting alone. A good one also
                          // removes the message of an earlier failure.
                          if (!decoded.error.empty()) {
                            state.dropError = decoded.error;
                          } else {
                            state.dropError.reset();
                            drop(state, a.index, decoded.rules);
                          }
                          return Effect::none();
                        },
                        [&](const DropErrorDismissed&) -> Effect {
                          state.dropError.reset();
                          return Effect::none();
                        },
                        [&](const OnAppear&) -> Effect {
                          state.items = loadItems(state.menuBarRules.get());
                          return Effect::none();
                        },
                        [&](const CreateButtonClicked&) -> Effect {
                          // The new rule is not added to the rows yet, so Cancel leaves no empty
                          // rule behind.
                          state.addRule = Dialog::State{*MenuBarRule::make(newUUID(), "")};
                          return Effect::none();
                        },
                        [&](const DeleteButtonClicked&) -> Effect {
                          if (!state.selection) return Effect::none();
                          // Works by row id rather than by rule, so an unreadable entry such as
                          // "invalid:1" can be deleted too.
                          std::erase_if(state.items, [&](const Item& item) {
                            return item.id == *state.selection;
                          });
                          writeBack(state);
                          state.selection.reset();
                          return Effect::none();
                        },
                        [&](const EditButtonClicked&) { return edit(); },
                        [&](const OnDoubleClick&) { return edit(); },
                        [&](const DuplicateButtonClicked&) -> Effect {
                          if (const auto* rule = selectedRule(state)) {
                            // The fresh id makes the later save append a row instead of replacing
                            // the original. A rule described as "Mail" opens as "Copy of Mail"
                            // with the same condition.
                            state.addRule = Dialog::State{*MenuBarRule::make(
                                newUUID(), "Copy of " + rule->description, rule->predicate)};
                          }
                          return Effect::none();
                        },
                        [](const HelpButtonClicked&) -> Effect {
                          const QUrl url(QString::fromStdString(ruleEditorHelpURL()));
                          // The address is copied into the effect, since the local url ends with
                          // this handler.
                          return Effect::run([url](platform::Send<Action>) -> platform::Task<void> {
                            QuorKit::openForUser(url, "Help");
                            co_return;
                          });
                        },
                    },
                    action);
}

}  // namespace TavrelSettings
