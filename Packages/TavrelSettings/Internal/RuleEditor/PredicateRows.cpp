/*
 * Translates between predicate text and the row tree of the condition editor, and sets which keys
 * and operators a row may use. Reading goes from rowsFromFormat() through the parser to
 * rowsFromPredicate(), which yields a complete tree or a refusal with its reason. Writing goes
 * from formatRows() through predicateFromRows() to the platform formatter. The operator lists
 * serve both sides: they fill the editor's boxes and decide which stored comparisons can become
 * rows.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateRows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace TavrelSettings {
namespace {

using platform::Predicate;
using platform::PredicateKeyPath;
using platform::PredicateOperator;

bool offers(PredicateKeyPath key, PredicateOperator op) {
  const auto& ops = operatorChoices(key);
  return std::any_of(ops.begin(), ops.end(), [op](const auto& c) { return c.op == op; });
}

// Gives the right side as text for the value field, or nothing if its type does not suit the key.
// A numeric key takes the std::int64_t alternative alone: another kind of number is refused rather
// than rounded, and a text "3" is not converted.
std::optional<std::string> valueText(PredicateKeyPath key,
                                     const platform::PredicateExpression& right) {
  if (platform::isNumericKeyPath(key)) {
    const auto* number = std::get_if<platform::PredicateNumber>(&right);
    if (number == nullptr) return std::nullopt;
    const auto* integer = std::get_if<std::int64_t>(number);
    if (integer == nullptr) return std::nullopt;
    return std::to_string(*integer);
  }
  const auto* text = std::get_if<std::string>(&right);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// The text made here is the formatted predicate; rowsFromFormat() replaces it with the source
// text.
PredicateRowsResult unshown(const Predicate& predicate, std::string reason) {
  return UnshownPredicate{platform::formatPredicate(predicate), std::move(reason)};
}

// The whole text must be one integer within 64 bits, otherwise the result is 0: "-7" gives -7,
// while "", "-" and a number too large give 0.
std::int64_t integerValue(const std::string& text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The ptr test catches trailing characters: for "12x" from_chars succeeds after "12" but stops
  // before the end, so the result is 0.
  return (ec == std::errc() && ptr == end) ? value : 0;
}

}  // namespace

PredicateRow PredicateRow::comparison(PredicateKeyPath key, PredicateOperator op,
                                      std::string value) {
  PredicateRow row;
  row.kind = Kind::comparison;
  row.key = key;
  row.op = op;
  row.value = std::move(value);
  return row;
}

PredicateRow PredicateRow::group(Compound compound, std::vector<PredicateRow> children) {
  PredicateRow row;
  row.kind = Kind::compound;
  row.compound = compound;
  row.children = std::move(children);
  return row;
}

// Built once and kept as long as the program runs, so callers may hold the reference. The order is
// the one shown in the key box and the "+" menu.
const std::vector<PredicateKeyChoice>& stringKeyChoices() {
  // clang-format off
  static const std::vector<PredicateKeyChoice> choices{
      {PredicateKeyPath::appName,          "Application\u2019s name"},
      {PredicateKeyPath::bundleIdentifier, "Application\u2019s bundle identifier"},
      {PredicateKeyPath::title,            "Menu Item\u2019s title"},
      {PredicateKeyPath::path,             "Menu Item\u2019s path"},
  };
  // clang-format on
  return choices;
}

const std::vector<PredicateKeyChoice>& integerKeyChoices() {
  static const std::vector<PredicateKeyChoice> choices{
      {PredicateKeyPath::index, "Menu Item\u2019s index"},
      {PredicateKeyPath::depth, "Menu Item\u2019s depth"},
  };
  return choices;
}

// The list depends on the key's kind, not on the single key. Its first entry is also the operator
// of a new row and the one setRowKey() falls back to, so the order matters. Taking an entry out
// makes stored comparisons with that operator open as fallback text.
const std::vector<PredicateOperatorChoice>& operatorChoices(PredicateKeyPath key) {
  // clang-format off
  static const std::vector<PredicateOperatorChoice> text{
      {PredicateOperator::equalTo,    "is"},
      {PredicateOperator::notEqualTo, "is not"},
      {PredicateOperator::beginsWith, "begins with"},
      {PredicateOperator::endsWith,   "ends with"},
      {PredicateOperator::like,       "is like"},
      {PredicateOperator::contains,   "contains"},
      {PredicateOperator::matches,    "matches"},
  };
  static const std::vector<PredicateOperatorChoice> integer{
      {PredicateOperator::lessThan,             "is less than"},
      {PredicateOperator::lessThanOrEqualTo,    "is less than or equal to"},
      {PredicateOperator::greaterThan,          "is greater than"},
      {PredicateOperator::greaterThanOrEqualTo, "is greater than or equal to"},
      {PredicateOperator::equalTo,              "is"},
      {PredicateOperator::notEqualTo,           "is not"},
  };
  // clang-format on
  return platform::isNumericKeyPath(key) ? integer : text;
}

// Works down the predicate by recursion, and one part without a row form refuses the whole.
// Otherwise the editor would show, and on the next change report, a condition with parts left out.
PredicateRowsResult rowsFromPredicate(const Predicate& predicate) {
  switch (predicate.kind) {
    case Predicate::Kind::truePredicate:
    case Predicate::Kind::falsePredicate:
      return unshown(predicate, "A constant predicate has no row.");
    case Predicate::Kind::comparison: {
      const auto& c = predicate.comparison;
      const auto* key = std::get_if<PredicateKeyPath>(&c.left);
      // A comparison with its key on the right is not turned round.
      if (key == nullptr) return unshown(predicate, "The left side of a comparison is not a key.");
      // A row has no field for these options, so accepting the comparison would lose them when the
      // rows are written back.
      if (c.options.caseInsensitive || c.options.diacriticInsensitive) {
        return unshown(predicate, "Comparison options ([c], [d]) have no row.");
      }
      if (!offers(*key, c.op)) {
        return unshown(predicate, "The operator is not offered for this key.");
      }
      auto value = valueText(*key, c.right);
      if (!value) {
        return unshown(predicate, platform::isNumericKeyPath(*key)
                                      ? "The right side is not a whole number."
                                      : "The right side is not a text.");
      }
      return PredicateRow::comparison(*key, c.op, std::move(*value));
    }
    case Predicate::Kind::conjunction:
    case Predicate::Kind::disjunction:
    case Predicate::Kind::negation: {
      if (predicate.subpredicates.empty()) return unshown(predicate, "An empty group has no row.");
      auto compound = predicate.kind == Predicate::Kind::conjunction ? PredicateRow::Compound::all
                      : predicate.kind == Predicate::Kind::disjunction
                          ? PredicateRow::Compound::any
                          : PredicateRow::Compound::none;
      // "None of" several rows is stored as NOT (a OR b); read it back as one group.
      const std::vector<Predicate>* children = &predicate.subpredicates;
      // NOT (a OR b) becomes None[a, b], while NOT (a AND b) stays None[All[a, b]], since
      // unwrapping an AND would change the meaning. An empty disjunction is left for the
      // recursion, which refuses it.
      if (compound == PredicateRow::Compound::none && children->size() == 1 &&
          children->front().kind == Predicate::Kind::disjunction &&
          !children->front().subpredicates.empty()) {
        children = &children->front().subpredicates;
      }
      std::vector<PredicateRow> rows;
      for (const auto& child : *children) {
        auto result = rowsFromPredicate(child);
        if (auto* failed = std::get_if<UnshownPredicate>(&result)) {
          // The child's reason is passed on, but the text is made from the predicate of this
          // level, so the outermost call describes the condition as a whole.
          return unshown(predicate, failed->reason);
        }
        rows.push_back(std::move(std::get<PredicateRow>(result)));
      }
      return PredicateRow::group(compound, std::move(rows));
    }
  }
  return unshown(predicate, "Unknown predicate.");
}

// A parse error and a predicate without rows end in the same result type, so callers have two
// cases to handle: rows, or a text with a reason.
PredicateRowsResult rowsFromFormat(std::string_view format) {
  auto parsed = platform::parsePredicate(format);
  if (!parsed) return UnshownPredicate{std::string(format), parsed.error().message};
  auto rows = rowsFromPredicate(parsed.value());
  // Keep the stored text itself, not its reformatting, for the user to fix.
  if (auto* failed = std::get_if<UnshownPredicate>(&rows)) failed->text = std::string(format);
  return rows;
}

// Reverses rowsFromPredicate(). The right side takes its type from the key, because valueText()
// would refuse the other type when the predicate is read again.
Predicate predicateFromRows(const PredicateRow& row) {
  if (row.kind == PredicateRow::Kind::comparison) {
    platform::PredicateComparison c;
    c.left = row.key;
    c.op = row.op;
    if (platform::isNumericKeyPath(row.key)) {
      // A value that is not an integer counts as 0 here while row.value keeps its text, so a field
      // can stay empty while the reported condition compares with 0.
      c.right = platform::PredicateNumber{integerValue(row.value)};
    } else {
      c.right = row.value;
    }
    return Predicate::from(std::move(c));
  }
  std::vector<Predicate> children;
  for (const auto& child : row.children) children.push_back(predicateFromRows(child));
  switch (row.compound) {
    case PredicateRow::Compound::all:
      return Predicate::andPredicate(std::move(children));
    case PredicateRow::Compound::any:
      return Predicate::orPredicate(std::move(children));
    case PredicateRow::Compound::none: {
      // None[a, b] becomes one negation with two subpredicates, not a negation around a
      // disjunction. rowsFromPredicate() reads both shapes as the same group.
      Predicate negation;
      negation.kind = Predicate::Kind::negation;
      negation.subpredicates = std::move(children);
      return negation;
    }
  }
  return Predicate::truePredicate();
}

std::string formatRows(const PredicateRow& root) {
  return platform::formatPredicate(predicateFromRows(root));
}

// Moves a row to another key and keeps what still fits. From title to path, "contains" and its
// text stay; from title to index, "contains" becomes "is less than" and the value "0". An operator
// in both lists, such as "is", outlasts a change of kind, but the value does not.
void setRowKey(PredicateRow& row, PredicateKeyPath key) {
  // Must be read before the key is overwritten; afterwards the test below would compare the new
  // key with itself and the old value would stay.
  const bool wasNumeric = platform::isNumericKeyPath(row.key);
  row.key = key;
  if (!offers(key, row.op)) row.op = operatorChoices(key).front().op;
  if (wasNumeric != platform::isNumericKeyPath(key)) {
    row.value = platform::isNumericKeyPath(key) ? "0" : "";
  }
}

}  // namespace TavrelSettings
