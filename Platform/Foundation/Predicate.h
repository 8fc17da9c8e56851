#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The rule language: a closed subset of the platform's predicate format strings over the six keys
// of a menu item. See docs/predicates.md for the grammar and the decisions behind it.
namespace platform {

// The object a predicate is evaluated against; the menu-bar engine fills one per fetch and
// overwrites title, path, index and depth before each test.
struct PredicateObject {
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
  std::string title;
  std::string path;
  std::int64_t index = 0;
  std::int64_t depth = 0;
};

enum class PredicateKeyPath { title, path, appName, bundleIdentifier, index, depth };

std::string_view keyPathName(PredicateKeyPath key);
std::optional<PredicateKeyPath> keyPathNamed(std::string_view name);
// index and depth are numbers; the other four are text.
bool isNumericKeyPath(PredicateKeyPath key);

// A number literal keeps its integer form when it has one, so `index == 3` compares exactly.
using PredicateNumber = std::variant<std::int64_t, double>;

// One side of a comparison: a key path, a string or a number.
using PredicateExpression = std::variant<PredicateKeyPath, std::string, PredicateNumber>;

enum class PredicateOperator {
  lessThan,
  lessThanOrEqualTo,
  greaterThan,
  greaterThanOrEqualTo,
  equalTo,
  notEqualTo,
  beginsWith,
  endsWith,
  contains,
  like,
  matches,
};

// The spelling the formatter writes ("==", "BEGINSWITH", ...).
std::string_view operatorSymbol(PredicateOperator op);

struct PredicateOptions {
  bool caseInsensitive = false;       // [c]
  bool diacriticInsensitive = false;  // [d]
  bool operator==(const PredicateOptions&) const = default;
};

namespace detail {
struct PreparedComparison;
}

struct PredicateComparison {
  PredicateExpression left;
  PredicateOperator op = PredicateOperator::equalTo;
  PredicateExpression right;
  PredicateOptions options;

  // Folded literals and the compiled regular expression, made once by the parser or by
  // makeComparison. Absent on a hand-built value: evaluation then works them out per call.
  std::shared_ptr<const detail::PreparedComparison> prepared;

  // Structural equality; `prepared` is derived data and never compared.
  bool operator==(const PredicateComparison& other) const {
    return left == other.left && op == other.op && right == other.right && options == other.options;
  }
};

struct Predicate {
  enum class Kind { truePredicate, falsePredicate, comparison, conjunction, disjunction, negation };

  Kind kind = Kind::truePredicate;
  PredicateComparison comparison;        // kind == comparison
  std::vector<Predicate> subpredicates;  // conjunction, disjunction; negation holds exactly one

  static Predicate truePredicate();
  static Predicate falsePredicate();
  static Predicate from(PredicateComparison comparison);
  // AND of none matches everything, OR of none matches nothing.
  static Predicate andPredicate(std::vector<Predicate> subpredicates);
  static Predicate orPredicate(std::vector<Predicate> subpredicates);
  static Predicate notPredicate(Predicate subpredicate);

  bool isCompound() const {
    return kind == Kind::conjunction || kind == Kind::disjunction || kind == Kind::negation;
  }
  bool operator==(const Predicate& other) const {
    return kind == other.kind && comparison == other.comparison &&
           subpredicates == other.subpredicates;
  }
};

// Why a string is not a predicate. `offset` is a byte offset into the input, `column` the 1-based
// position in characters (code points) shown in `message`.
struct PredicateError {
  std::size_t offset = 0;
  std::size_t column = 0;
  std::string message;
  bool operator==(const PredicateError&) const = default;
};

// Either a predicate or the reason there is none.
class PredicateResult final {
 public:
  PredicateResult(Predicate predicate) : value_(std::move(predicate)) {}
  PredicateResult(PredicateError error) : value_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<Predicate>(value_); }
  explicit operator bool() const { return ok(); }
  const Predicate& value() const { return std::get<Predicate>(value_); }
  Predicate& value() { return std::get<Predicate>(value_); }
  const PredicateError& error() const { return std::get<PredicateError>(value_); }

 private:
  std::variant<Predicate, PredicateError> value_;
};

// Nesting of parentheses and NOT allowed in a format string; deeper input is refused, so outside
// input cannot exhaust the stack of the parser, the evaluator or the formatter.
inline constexpr std::size_t kMaxPredicateNesting = 100;

// Parses a format string. Never throws; a string that is not a predicate gives an error.
PredicateResult parsePredicate(std::string_view format);

// Checks a comparison built in code (the rule editor) the way the parser checks a parsed one:
// types of both sides, options only on text, a compilable MATCHES pattern.
PredicateResult makeComparison(PredicateExpression left, PredicateOperator op,
                               PredicateExpression right, PredicateOptions options = {});

// The format string of a predicate, in the form the platform writes (`title CONTAINS[cd] "Foo"`,
// `appName == "Mousepad" AND depth > 2`). Literals are always quoted and escaped, so parsing the
// text gives back the same structure.
std::string formatPredicate(const Predicate& predicate);
std::string formatExpression(const PredicateExpression& expression);
// A double-quoted literal with `"`, `\` and control characters escaped.
std::string quotedPredicateString(std::string_view text);

// Evaluates against one object. Never throws.
bool evaluatePredicate(const Predicate& predicate, const PredicateObject& object);

}  // namespace platform
