/*
 * Drives the rule table's reducer through a test store: each test sends the actions a user's
 * clicks, drops and typing would cause and states the change expected in the state. The fixture
 * first writes a rule list to the defaults, then builds a store with predictable UUIDs and a
 * recording URL opener. Dialog actions travel wrapped in the table's own AddRule action, and the
 * dialog answers with delegate actions that the table receives as save or dismiss. Most tests
 * finish by reading the stored list again, because what is shown and what is stored must change
 * together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRulesTableFeature.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace TavrelSettings {
namespace {

using Feature = MenuBarRulesTableFeature;
using Dialog = MenuBarRuleDialogFeature;
using Store = platform::TestStore<Feature::State, Feature::Action>;

// Pads the number to twelve digits, so uuid(5) ends in 000000000005. The text is 36 characters
// long and fits the buffer with its terminator. The same form comes from the incrementing
// generator, so uuid(0) is the first id a store hands out.
std::string uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return text;
}
// The result of make is dereferenced unchecked, so callers must pass an id it accepts. A condition
// that does not parse is no obstacle: a later test builds a rule with "title ===" this way.
MenuBarRule rule(int n, std::string description, std::string predicate = "title == \"x\"") {
  return *MenuBarRule::make(uuid(n), std::move(description), std::move(predicate));
}
// The row expected for a rule that applies: it shares the rule's id, and its raw entry and problem
// text are empty. Rows for undecodable entries are spelled out in the tests instead.
Feature::Item item(const MenuBarRule& r) {
  return {r.id, r, {}, {}};
}
// Reads the raw entries rather than decoded rules, so an entry that is no rule still counts and
// keeps its place in the result.
std::vector<std::string> storedDescriptions() {
  std::vector<std::string> out;
  for (const auto& entry : platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get()) {
    const auto& d = entry.dictionary;
    // The count check comes first because at would throw for an entry without a description.
    out.push_back(d.count("description") ? d.at("description") : "<none>");
  }
  return out;
}
// Rows without a decoded rule become "<invalid>". A rule whose condition does not parse still has
// a rule, so it would appear here by its description.
std::vector<std::string> shown(const Feature::State& s) {
  std::vector<std::string> out;
  for (const auto& i : s.items) out.push_back(i.rule ? i.rule->description : "<invalid>");
  return out;
}
// The table's reducer takes dialog actions only in this wrapping, both those sent by a test and
// those the dialog sends back.
Feature::Action dialog(Dialog::Action a) {
  return Feature::AddRule{std::move(a)};
}

class RulesFeature : public settingstests::DefaultsTest {
 protected:
  // Filled by the stubbed workspace, in call order; nothing is really opened.
  std::vector<std::string> opened;
  // Writes the given rules over whatever was stored, then loads them. A test that needs other
  // stored content must therefore write it after this call, not before.
  std::unique_ptr<Store> makeStore(std::vector<MenuBarRule> rules = {}) {
    platform::Shared<RuleDictionaries>(menuBarRulesSetting()).set(dictionariesFromRules(rules));
    auto store = std::make_unique<Store>(
        Feature::State{}, Feature::reduce,
        [this, gen = platform::UUIDGenerator::incrementing()](platform::DependencyValues& v) {
          // Predictable ids let a test name the id of a rule before it is created: the first new
          // rule of a store gets uuid(0), the next uuid(1).
          v.set<platform::UUIDGenerator>(gen);
          QuorKit::NSWorkspaceClient workspace;
          workspace.open = [this](QUrl url) {
            opened.push_back(url.toString().toStdString());
            return true;
          };
          v.set<QuorKit::NSWorkspaceClient>(workspace);
        });
    // With no rules OnAppear is not sent, which leaves a test free to store its own entries and
    // send the first load itself.
    if (!rules.empty()) {
      store->send(Feature::OnAppear{}, [&](Feature::State& s) {
        for (const auto& r : rules) s.items.push_back(item(r));
      });
    }
    return store;
  }
};

TEST_F(RulesFeature, AddThenCancelStoresNothingAndAddThenOkAppends) {
  auto store = makeStore({rule(100, "Mail")});
  // Creating draws the first generated id, hence uuid(0), and starts with an empty description.
  const MenuBarRule fresh = *MenuBarRule::make(uuid(0), "");
  store->send(Feature::CreateButtonClicked{},
              [&](Feature::State& s) { s.addRule = Dialog::State{fresh}; });
  // Cancelling changes no state by itself. The dialog reports Dismiss, and only on receiving that
  // does the table clear addRule.
  store->send(dialog(Dialog::CancelButtonClicked{}));
  store->receive(dialog(Dialog::Delegate{Dialog::Delegate::Dismiss{}}),
                 [](Feature::State& s) { s.addRule.reset(); });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"Mail"}));

  // The cancelled dialog has used up uuid(0), so the second one gets uuid(1).
  const MenuBarRule second = *MenuBarRule::make(uuid(1), "");
  store->send(Feature::CreateButtonClicked{},
              [&](Feature::State& s) { s.addRule = Dialog::State{second}; });
  store->send(dialog(Dialog::SetDescription{"Help"}),
              [](Feature::State& s) { s.addRule->rule.description = "Help"; });
  store->send(dialog(Dialog::SaveButtonClicked{}));
  MenuBarRule saved = second;
  saved.description = "Help";
  // SaveRule arrives before Dismiss. Its id is not in the list yet, so the rule is appended, while
  // the dialog stays open until the next action.
  store->receive(dialog(Dialog::Delegate{Dialog::Delegate::SaveRule{saved}}),
                 [&](Feature::State& s) { s.items.push_back(item(saved)); });
  store->receive(dialog(Dialog::Delegate{Dialog::Delegate::Dismiss{}}),
                 [](Feature::State& s) { s.addRule.reset(); });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"Mail", "Help"}));
  // Compares the whole stored entry, so the id and the condition are checked along with the
  // description.
  EXPECT_EQ(platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get().back(),
            saved.rawValue());
}

TEST_F(RulesFeature, EditKeepsPositionAndDuplicateOpensACopyThatOnlySaveAppends) {
  // The edited rule sits in the middle, so a save that moved it to either end would show.
  auto store = makeStore({rule(1, "A"), rule(2, "Mail", "appName == \"Mail\""), rule(3, "C")});
  store->send(Feature::SelectionChanged{uuid(2)}, [&](auto& s) { s.selection = uuid(2); });
  store->send(Feature::OnDoubleClick{},
              [&](auto& s) { s.addRule = Dialog::State{rule(2, "Mail", "appName == \"Mail\"")}; });
  store->send(dialog(Dialog::SetPredicate{"depth > 2"}),
              [](auto& s) { s.addRule->rule.predicate = "depth > 2"; });
  store->send(dialog(Dialog::SaveButtonClicked{}));
  // The first AddRule received is the save: id 2 is already listed, so row 1 is replaced in place.
  // The second is the dismissal.
  store->receive<Feature::AddRule>(
      [&](auto& s) { s.items[1] = item(rule(2, "Mail", "depth > 2")); });
  store->receive<Feature::AddRule>([](auto& s) { s.addRule.reset(); });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"A", "Mail", "C"}));

  // The selection is still rule 2, so the copy carries the condition just saved, "depth > 2". Its
  // id is uuid(0) because editing drew none from the generator.
  store->send(Feature::DuplicateButtonClicked{}, [&](auto& s) {
    s.addRule = Dialog::State{*MenuBarRule::make(uuid(0), "Copy of Mail", "depth > 2")};
  });
  store->send(dialog(Dialog::CancelButtonClicked{}));
  store->receive<Feature::AddRule>([](auto& s) { s.addRule.reset(); });
  EXPECT_EQ(storedDescriptions().size(), 3u);
}

// Covers two situations: nothing selected, and a selected id (9) that no row has. Neither may open
// a dialog or alter the stored list.
TEST_F(RulesFeature, ActionsOnNoSelectionOrAMissingRuleDoNothing) {
  auto store = makeStore({rule(1, "A")});
  store->send(Feature::EditButtonClicked{});
  store->send(Feature::DuplicateButtonClicked{});
  store->send(Feature::DeleteButtonClicked{});
  store->send(Feature::SelectionChanged{uuid(9)}, [&](auto& s) { s.selection = uuid(9); });
  store->send(Feature::OnDoubleClick{});
  // Deleting with a stale selection still clears the selection, though no row is removed.
  store->send(Feature::DeleteButtonClicked{}, [](auto& s) { s.selection.reset(); });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"A"}));
}

// Two saves in quick succession (the second dialog opened before anything else ran) both reach
// the stored list, in order: the list is written by the reducer itself, never by a late task.
TEST_F(RulesFeature, QuickSuccessiveSavesAreAllStoredInOrder) {
  auto store = makeStore();
  // The underlying store is driven directly, so the second round starts without the test stepping
  // through the delegate actions of the first.
  auto real = store->store();
  for (const char* name : {"First", "Second"}) {
    real.send(Feature::CreateButtonClicked{});
    real.send(dialog(Dialog::SetDescription{name}));
    real.send(dialog(Dialog::SaveButtonClicked{}));
  }
  // The delegate actions of both saves were never received one by one, so they are passed over
  // here before the stored list is read.
  store->skipReceivedActions();
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"First", "Second"}));
}

// Deleting the first of two rules checks three effects of one action: the row goes, the stored
// entry goes, and the selection does not jump to the neighbour.
TEST_F(RulesFeature, DeleteRemovesStoresAndClearsSelection) {
  auto store = makeStore({rule(1, "A"), rule(2, "B")});
  store->send(Feature::SelectionChanged{uuid(1)}, [&](auto& s) { s.selection = uuid(1); });
  store->send(Feature::DeleteButtonClicked{}, [&](auto& s) {
    s.items.erase(s.items.begin());
    s.selection.reset();
  });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"B"}));
}

TEST_F(RulesFeature, UndecodableEntriesAreShownInvalidAndSurviveTheNextSave) {
  // The second has no predicate; the last repeats an id.
  RuleDictionaries stored{rule(1, "A").rawValue(),
                          MenuBarRule::Dictionary{{"description", "Broken"}, {"id", uuid(2)}},
                          rule(3, "C").rawValue(), rule(1, "Same id").rawValue()};
  // Comes before the entries are stored because it writes an empty list itself.
  auto store = makeStore();
  platform::Shared<RuleDictionaries>(menuBarRulesSetting()).set(stored);
  // An invalid row's id is built from its position in the stored list, giving "invalid:1" and
  // "invalid:3" here. The row also keeps the raw entry, which is what a later save writes back. Of
  // two entries with the same id, the first remains the rule.
  store->send(Feature::OnAppear{}, [&](auto& s) {
    s.items = {item(rule(1, "A")),
               {"invalid:1", std::nullopt, stored[1], "A key is missing or the id is not a UUID."},
               item(rule(3, "C")),
               {"invalid:3", std::nullopt, stored[3], "Another rule has the same id."}};
  });
  // Deleting another rule writes the list back with the entries that are not rules in place.
  store->send(Feature::SelectionChanged{uuid(3)}, [&](auto& s) { s.selection = uuid(3); });
  // Row 2 is rule C. The row after it keeps the id "invalid:3" although its entry now stands at
  // position 2: ids of invalid rows are not renumbered by a delete.
  store->send(Feature::DeleteButtonClicked{}, [](auto& s) {
    s.items.erase(s.items.begin() + 2);
    s.selection.reset();
  });
  EXPECT_EQ(platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get(),
            (RuleDictionaries{stored[0], stored[1], stored[3]}));
  // An invalid row is removed only when the user removes it; it cannot be edited.
  store->send(Feature::SelectionChanged{"invalid:1"}, [](auto& s) { s.selection = "invalid:1"; });
  // The row has no rule to hand to the dialog, so the state stays as it is.
  store->send(Feature::EditButtonClicked{});
  store->send(Feature::DeleteButtonClicked{}, [](auto& s) {
    s.items.erase(s.items.begin() + 1);
    s.selection.reset();
  });
  // Only the entry the user deleted is gone; the one with the repeated id is still stored although
  // it never became a rule.
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"A", "Same id"}));
}

// The stored list is read entry by entry: one entry that is not an object of texts costs neither
// the other rules nor itself, and a value that is no list at all is kept aside before the next
// save writes over it.
TEST_F(RulesFeature, StoredEntriesThatAreNotRulesSurviveTheNextSave) {
  const std::string a = nlohmann::json(rule(1, "A").rawValue()).dump();
  // The index is a number, so this entry is not made of texts alone. It has to come back from a
  // save with that number intact.
  const std::string extra =
      R"({"description":"B","id":")" + uuid(2) + R"(","index":3,"predicate":"depth > 1"})";
  // The letter C in afterSave stands for the JSON of the dropped rule and is filled in further
  // down.
  struct Case {
    const char* what;
    std::string stored;
    std::vector<std::string> shown;
    std::string afterSave;  // the JSON stored after a rule C is dropped at the end
    bool keptAside;
  } cases[] = {
      {"entries that are not rules",
       "[" + a + "," + extra + ",5]",
       {"A", "<invalid>", "<invalid>"},
       "[" + a + "," + extra + ",5,C]",
       false},
      {"no list at all", "{not json", {}, "[C]", true},
      {"nested deeper than a settings file may be",
       "[" + a + "," + std::string(100000, '[') + std::string(100000, ']') + "]",
       {},
       "[C]",
       true},
  };
  const MenuBarRule c = rule(3, "C");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto store = makeStore();
    // The bytes go straight into the defaults because two of the cases could not be written as a
    // list of entries.
    const platform::DefaultsValue original(
        platform::DefaultsValue::Data(test.stored.begin(), test.stored.end()));
    DefaultsTest::store().set(keys::menuBarRules, original);
    // The expected items are copied from the actual state, so this step checks only that nothing
    // else changed. The rows are checked by the comparison that follows.
    store->send(Feature::OnAppear{}, [&](auto& s) { s.items = store->state().items; });
    EXPECT_EQ(shown(store->state()), test.shown);
    // Index 9 lies past the end of every case's list, so the rule is appended. The drop is what
    // causes the save under test.
    store->send(Feature::OnDrop{9, {c}}, [&](auto& s) { s.items.push_back(item(c)); });

    const auto stored = DefaultsTest::store().object(keys::menuBarRules);
    const auto* data = stored ? stored->asData() : nullptr;
    ASSERT_NE(data, nullptr);
    std::string expected = test.afterSave;
    // Replaces the first capital C in the text. That hits the placeholder because no entry before
    // it contains one; a new case with an earlier capital C would break this.
    expected.replace(expected.find('C'), 1, nlohmann::json(c.rawValue()).dump());
    // Both sides are parsed first, so key order and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(data->begin(), data->end()), nlohmann::json::parse(expected));
    // The original bytes are kept under the second key only when the value as a whole could not be
    // read. A list with some odd entries needs no such copy, as those entries stay in the list.
    EXPECT_EQ(DefaultsTest::store().object(unreadableKey(keys::menuBarRules)),
              test.keptAside ? std::optional(original) : std::nullopt);
    // Clears the copy so that the next case cannot pass or fail on what this one left behind.
    DefaultsTest::store().remove(unreadableKey(keys::menuBarRules));
  }
}

// A rule whose condition does not parse is left out where rules apply: the pane says so, and it
// stays a rule that can be edited into one that applies.
TEST_F(RulesFeature, ARuleWhoseConditionDoesNotParseIsShownInvalidAndCanBeEdited) {
  auto store = makeStore();
  const MenuBarRule broken = rule(2, "Broken", "title ===");
  platform::Shared<RuleDictionaries>(menuBarRulesSetting())
      .set(dictionariesFromRules({rule(1, "A"), broken}));
  // Copies the actual rows into the expectation; the checks below examine them one by one.
  store->send(Feature::OnAppear{}, [&](auto& s) { s.items = store->state().items; });
  ASSERT_EQ(store->state().items.size(), 2u);
  EXPECT_TRUE(store->state().items[0].isValid());
  const auto& row = store->state().items[1];
  // Unlike an undecodable entry, this row holds its rule next to the problem text, which is what
  // makes it editable.
  EXPECT_EQ(row.rule, broken);
  EXPECT_FALSE(row.isValid());
  EXPECT_NE(row.problem.find("does not parse"), std::string::npos) << row.problem;

  store->send(Feature::SelectionChanged{uuid(2)}, [&](auto& s) { s.selection = uuid(2); });
  store->send(Feature::EditButtonClicked{}, [&](auto& s) { s.addRule = Dialog::State{broken}; });
  store->send(dialog(Dialog::SetPredicate{"title == \"x\""}),
              [](auto& s) { s.addRule->rule.predicate = "title == \"x\""; });
  store->send(dialog(Dialog::SaveButtonClicked{}));
  // The saved row equals a plain valid item, so the problem text has to vanish along with the bad
  // condition.
  store->receive<Feature::AddRule>(
      [&](auto& s) { s.items[1] = item(rule(2, "Broken", "title == \"x\"")); });
  store->receive<Feature::AddRule>([](auto& s) { s.addRule.reset(); });
}

// Indexes name gaps of the list as shown before the drop.
TEST_F(RulesFeature, DropsMoveRulesToTheGapTheyWereDroppedOn) {
  // Rules are given by number: 1 is A, 2 is B, and so on. The index is the gap before the dragged
  // rows are taken out.
  struct Case {
    int index;
    std::vector<int> dropped;
    std::vector<std::string> expected;
  };
  // Rows taken from above the gap shift it up. Dropping A on gap 3 leaves B, C, D and turns the
  // gap into 2, giving B, C, A, D. Dropping A and B on gap 4 likewise becomes gap 2 of C, D. Rows
  // from below the gap leave it alone: C and D on gap 1 go right after A.
  const std::vector<Case> cases{
      {0, {3}, {"C", "A", "B", "D"}},       // last above the first
      {2, {1}, {"B", "A", "C", "D"}},       // down: lands in the gap between B and C
      {3, {1}, {"B", "C", "A", "D"}},       //
      {4, {1, 2}, {"C", "D", "A", "B"}},    // several, to the end, in their order
      {1, {3, 4}, {"A", "C", "D", "B"}},    // several, up, in their order
      {9, {2}, {"A", "C", "D", "B"}},       // past the end appends
      {2, {}, {"A", "B", "C", "D"}},        // nothing dropped: still written back
      {1, {7}, {"A", "G", "B", "C", "D"}},  // a new id is added there
  };
  for (const auto& c : cases) {
    auto store = makeStore({rule(1, "A"), rule(2, "B"), rule(3, "C"), rule(4, "D")});
    // Empties the stored list while the state keeps its four rows. The final check then passes
    // only if the drop wrote the whole list, even when nothing was dropped.
    platform::Shared<RuleDictionaries>(menuBarRulesSetting()).set({});
    std::vector<MenuBarRule> dropped;
    // Turns a number into its letter, 1 into "A" and 7 into "G"; the expectation below reverses
    // it, so the ids match as well.
    for (int n : c.dropped) dropped.push_back(rule(n, std::string(1, char('A' + n - 1))));
    store->send(Feature::OnDrop{c.index, dropped}, [&](auto& s) {
      s.items.clear();
      for (const auto& name : c.expected) s.items.push_back(item(rule(name[0] - 'A' + 1, name)));
    });
    EXPECT_EQ(shown(store->state()), c.expected) << "index " << c.index;
    EXPECT_EQ(storedDescriptions(), c.expected) << "index " << c.index;
  }
}

TEST_F(RulesFeature, TextDropsAreCheckedBeforeAnythingIsStored) {
  auto store = makeStore({rule(1, "A")});
  const auto before = platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get();
  // Each text fails differently: a bad id, a condition that does not parse, an absent condition
  // inside an array, broken JSON, words that are no condition, and blanks only.
  for (
      const std::string text :
      {R"({"id":"not-a-uuid","description":"x","predicate":"title == \"a\""})",
       R"({"id":"00000000-0000-0000-0000-000000000005","description":"x","predicate":"title ==="})",
       R"([{"id":"00000000-0000-0000-0000-000000000005","description":"x"}])", "{ broken",
       "this is no rule", "   "}) {
    // The message is taken from the actual state, so its wording is left open, but a changed row
    // would still fail here.
    store->send(Feature::OnTextDrop{0, text},
                [&](auto& s) { s.dropError = store->state().dropError; });
    ASSERT_TRUE(store->state().dropError.has_value()) << text;
    EXPECT_FALSE(store->state().dropError->empty()) << text;
    EXPECT_EQ(platform::Shared<RuleDictionaries>(menuBarRulesSetting()).get(), before) << text;
  }
  store->send(Feature::DropErrorDismissed{}, [](auto& s) { s.dropError.reset(); });

  // A rule's own drag text and plain predicate text are accepted.
  const MenuBarRule outside = rule(5, "Outside", "path BEGINSWITH \"File\"");
  store->send(Feature::OnTextDrop{0, outside.dragText()},
              [&](auto& s) { s.items.insert(s.items.begin(), item(outside)); });
  // Blanks around the text are trimmed, and what remains serves as both description and condition.
  // The id is uuid(0), so none of the refused drops drew an id from the generator.
  store->send(Feature::OnTextDrop{9, " depth > 3 \n"}, [&](auto& s) {
    s.items.push_back(item(*MenuBarRule::make(uuid(0), "depth > 3", "depth > 3")));
  });
  EXPECT_EQ(storedDescriptions(), (std::vector<std::string>{"Outside", "A", "depth > 3"}));
}

TEST_F(RulesFeature, HelpOpensTheRuleEditorPage) {
  auto store = makeStore();
  store->send(Feature::HelpButtonClicked{});
  // Exactly one URL is expected, so opening the page twice would fail too.
  EXPECT_EQ(opened, (std::vector<std::string>{ruleEditorHelpURL()}));
}

// The list is changed behind the store's back after it loaded A. Appearing again must replace the
// rows with B, not merge the two.
TEST_F(RulesFeature, AppearingReloadsWhatWasStoredElsewhere) {
  auto store = makeStore({rule(1, "A")});
  platform::Shared<RuleDictionaries>(menuBarRulesSetting())
      .set(dictionariesFromRules({rule(2, "B")}));
  store->send(Feature::OnAppear{}, [](auto& s) { s.items = {item(rule(2, "B"))}; });
}

}  // namespace
}  // namespace TavrelSettings
