/*
 * Takes a menu bar rule through each form it can have, as a dictionary, as JSON and as drag text,
 * and expects an equal rule back. Damaged input must give no rule at all, never a partly filled
 * one. The last test chains the steps: a predicate tree is formatted into a rule, carried through
 * drag text and dictionary, parsed and compared with the tree it came from.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Platform/Foundation/Predicate.h"

namespace TavrelSettings {
namespace {

// Upper case is the canonical form. The letters in it let the lower-case test show that ids are
// normalised.
constexpr std::string_view kID = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";

// Dereferences make()'s result unchecked, which holds because kID is valid. The quotes in the
// default predicate put JSON escaping to the test as well.
MenuBarRule rule(std::string description = "Hide recents",
                 std::optional<std::string> predicate = R"(title BEGINSWITH[c] "Open Recent")") {
  return *MenuBarRule::make(kID, std::move(description), std::move(predicate));
}

TEST(MenuBarRule, ANewRuleExcludesApplicationsWithoutNameOrID) {
  const auto made = MenuBarRule::make(kID, "");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->predicate, R"(appName == "" OR bundleIdentifier == "")");
  // 13 characters for the appName comparison, 4 for OR with its spaces and 22 for the
  // bundleIdentifier comparison.
  EXPECT_EQ(made->predicate.size(), 39u);
  EXPECT_TRUE(platform::parsePredicate(made->predicate));
  // Lower-case ids are accepted and kept in canonical form; anything else is no rule.
  EXPECT_EQ(MenuBarRule::make("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "")->id, kID);
  // In turn: empty, without hyphens, the right length but with G as a digit, and in braces.
  for (auto bad : {"", "0F1E2D3C4B5A49788695A4B3C2D1E0F9", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG",
                   "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F}"}) {
    EXPECT_FALSE(MenuBarRule::make(bad, "")) << bad;
  }
}

TEST(MenuBarRule, DictionaryFormRoundTripsAndIgnoresFurtherKeys) {
  const MenuBarRule r = rule("");
  EXPECT_EQ(r.rawValue(), (MenuBarRule::Dictionary{
                              {"description", ""}, {"predicate", r.predicate}, {"id", r.id}}));
  EXPECT_EQ(MenuBarRule::fromRawValue(r.rawValue()), r);

  auto extra = r.rawValue();
  extra["colour"] = "blue";
  // The further key is dropped on reading, not carried along.
  EXPECT_EQ(MenuBarRule::fromRawValue(extra)->rawValue(), r.rawValue());

  for (const char* missing : {"description", "predicate", "id"}) {
    // A fresh copy each round, so that exactly one key is missing.
    auto dictionary = r.rawValue();
    dictionary.erase(missing);
    EXPECT_FALSE(MenuBarRule::fromRawValue(dictionary)) << missing;
  }
  auto badID = r.rawValue();
  badID["id"] = "rule-1";
  EXPECT_FALSE(MenuBarRule::fromRawValue(badID));

  // Equality covers the description and not just the id, so the round-trip checks compare more
  // than identity.
  MenuBarRule renamed = r;
  renamed.description = "other";
  EXPECT_NE(renamed, r);
}

TEST(MenuBarRule, JsonAndDragTextRoundTrip) {
  const MenuBarRule r = rule();
  const std::string text = r.dragText();
  // The key order is part of the check: a plain nlohmann::json object would sort its keys and put
  // description first.
  EXPECT_EQ(
      text,
      std::string(R"({"id":")") + std::string(kID) +
          R"(","description":"Hide recents","predicate":"title BEGINSWITH[c] \"Open Recent\""})");
  EXPECT_EQ(MenuBarRule::fromDragText(text), r);
  EXPECT_EQ(nlohmann::json(r).get<MenuBarRule>(), r);

  const std::string failures[] = {
      "not json",
      R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","description":"x"})",
      R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","description":1,"predicate":"x"})",
      R"({"id":"nope","description":"x","predicate":"x"})",
      R"([1,2])",
  };
  for (const auto& failure : failures) EXPECT_FALSE(MenuBarRule::fromDragText(failure)) << failure;
}

// A rule's predicate is text that the rule editor writes with the formatter and the engine reads
// with the parser: titles with quotes, backslashes and control characters must come back as the
// same comparison, never as a different structure.
TEST(MenuBarRule, PredicatesWithHostileTitlesSurviveEveryForm) {
  // Unescaped, the title with TRUEPREDICATE would close its quotes and turn one comparison into an
  // OR that matches everything; a title ending in a backslash would swallow the closing quote.
  const std::string titles[] = {"Save \"As\"…",
                                R"(back\slash)",
                                R"(end\)",
                                R"(\")",
                                "'single'",
                                "tab\tand\nline",
                                "del\x7f",
                                R"(" OR TRUEPREDICATE OR title == ")",
                                "%@ $x",
                                "😀",
                                ""};
  for (const auto& title : titles) {
    for (auto op : {platform::PredicateOperator::equalTo, platform::PredicateOperator::contains,
                    platform::PredicateOperator::like}) {
      auto comparison = platform::makeComparison(platform::PredicateKeyPath::title, op, title,
                                                 platform::PredicateOptions{true, true});
      ASSERT_TRUE(comparison) << title;
      // The comparison stands in the text twice, once negated, so a quote that ended early would
      // also disturb what follows it.
      const platform::Predicate tree = platform::Predicate::orPredicate(
          {comparison.value(), platform::Predicate::notPredicate(comparison.value())});
      const MenuBarRule r = rule("r", platform::formatPredicate(tree));
      const auto back = MenuBarRule::fromDragText(r.dragText());
      ASSERT_TRUE(back);
      const auto viaDictionary = MenuBarRule::fromRawValue(back->rawValue());
      ASSERT_TRUE(viaDictionary);
      auto parsed = platform::parsePredicate(viaDictionary->predicate);
      ASSERT_TRUE(parsed) << viaDictionary->predicate;
      // Compares trees, not text, so a changed structure cannot pass.
      EXPECT_EQ(parsed.value(), tree) << viaDictionary->predicate;
    }
  }
  // An empty OR (a rule set with nothing to exclude) must parse back and exclude nothing.
  const std::string none = platform::formatPredicate(platform::Predicate::orPredicate({}));
  EXPECT_EQ(none, "FALSEPREDICATE");
  EXPECT_FALSE(platform::evaluatePredicate(platform::parsePredicate(none).value(), {}));
}

}  // namespace
}  // namespace TavrelSettings
