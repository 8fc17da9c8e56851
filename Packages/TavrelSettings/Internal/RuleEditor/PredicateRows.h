#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Foundation/Predicate.h"

namespace TavrelSettings {

// The rows of the rule editor: compound rows ("All", "Any", "None" of their children) and
// comparison rows over the six keys of a menu item. The editor shows only what these rows can
// express; everything else is refused, so that editing a rule never silently rewrites it.
struct PredicateRow {
  enum class Kind { compound, comparison };
  enum class Compound { all, any, none };  // AND, OR, NOT

  Kind kind = Kind::comparison;
  Compound compound = Compound::all;
  std::vector<PredicateRow> children;

  platform::PredicateKeyPath key = platform::PredicateKeyPath::title;
  platform::PredicateOperator op = platform::PredicateOperator::equalTo;
  std::string value;  // the text field: a string, or an integer for index and depth

  static PredicateRow comparison(platform::PredicateKeyPath key, platform::PredicateOperator op,
                                 std::string value);
  static PredicateRow group(Compound compound, std::vector<PredicateRow> children);
  bool operator==(const PredicateRow&) const = default;
};

// The keys and operators a comparison row offers, in the order its pop-ups list them.
struct PredicateKeyChoice {
  platform::PredicateKeyPath key;
  const char* title;
};
const std::vector<PredicateKeyChoice>& stringKeyChoices();
const std::vector<PredicateKeyChoice>& integerKeyChoices();
struct PredicateOperatorChoice {
  platform::PredicateOperator op;
  const char* title;
};
const std::vector<PredicateOperatorChoice>& operatorChoices(platform::PredicateKeyPath key);

// A predicate text the rows cannot show: the text as stored and why.
struct UnshownPredicate {
  std::string text;
  std::string reason;
  bool operator==(const UnshownPredicate&) const = default;
};

using PredicateRowsResult = std::variant<PredicateRow, UnshownPredicate>;

// Rows of a parsed predicate, or the reason they cannot show it.
PredicateRowsResult rowsFromPredicate(const platform::Predicate& predicate);
// Rows of a format text; a text that does not parse is unshown with the parser's message.
PredicateRowsResult rowsFromFormat(std::string_view format);

// The predicate the rows stand for, and its format text.
platform::Predicate predicateFromRows(const PredicateRow& root);
std::string formatRows(const PredicateRow& root);

// Switching a row to another key keeps its operator and value where the new key allows them.
void setRowKey(PredicateRow& row, platform::PredicateKeyPath key);

}  // namespace TavrelSettings
