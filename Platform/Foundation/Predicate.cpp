/*
 * Checks, prepares and evaluates predicates over the keys of one object. makeComparison runs
 * detail::typeError, then detail::prepare, which stores folded literals and a compiled regular
 * expression in the comparison, and only then wraps it in a Predicate. evaluatePredicate walks the
 * tree recursively; at a comparison it resolves both sides to a Value, settles absent keys and
 * numbers directly and hands text to evaluateText. That step reuses what prepare stored and works
 * out the rest per call, so the two must fold text the same way.
 */
#include "Platform/Foundation/Predicate.h"

#include "Platform/Foundation/PredicatePrepared.h"
#include "Platform/Foundation/Unicode.h"

#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <compare>
#include <utility>

namespace platform {
namespace {

// One row per key. Name lookup in both directions and the number/text distinction read this table,
// so a key without a row would have an empty name and count as text.
struct KeyPathEntry {
  PredicateKeyPath key;
  std::string_view name;
  bool numeric;
};

// clang-format off
constexpr std::array<KeyPathEntry, 6> kKeyPaths{{
    {PredicateKeyPath::title,            "title",            false},
    {PredicateKeyPath::path,             "path",             false},
    {PredicateKeyPath::appName,          "appName",          false},
    {PredicateKeyPath::bundleIdentifier, "bundleIdentifier", false},
    {PredicateKeyPath::index,            "index",            true},
    {PredicateKeyPath::depth,            "depth",            true},
}};
// clang-format on

bool isTextOnlyOperator(PredicateOperator op) {
  switch (op) {
    case PredicateOperator::beginsWith:
    case PredicateOperator::endsWith:
    case PredicateOperator::contains:
    case PredicateOperator::like:
    case PredicateOperator::matches:
      return true;
    default:
      return false;
  }
}

// The type of a side as known without an object. appName is text here even when the object has no
// name; Value::Kind adds the absent case at evaluation.
enum class ValueType { text, number };

ValueType typeOf(const PredicateExpression& e) {
  if (const auto* key = std::get_if<PredicateKeyPath>(&e)) {
    return isNumericKeyPath(*key) ? ValueType::number : ValueType::text;
  }
  // Key paths are handled above, so whatever is not a string here holds a PredicateNumber.
  return std::holds_alternative<std::string>(e) ? ValueType::text : ValueType::number;
}

std::string describe(const PredicateExpression& e) {
  if (const auto* key = std::get_if<PredicateKeyPath>(&e)) {
    return std::string(keyPathName(*key)) + (isNumericKeyPath(*key) ? " is a number" : " is text");
  }
  return std::holds_alternative<std::string>(e) ? "a string literal is text"
                                                : "a number literal is a number";
}

// ---- Evaluation ----------------------------------------------------------------------------

// One resolved side: absent (a nil key), text, or a number.
struct Value {
  // Selects which of the two fields below counts; the other keeps its default. The text is a view
  // into the object or the expression, so a Value must not outlive either.
  enum class Kind { absent, text, number } kind = Kind::absent;
  std::string_view text;
  PredicateNumber number{std::int64_t{0}};
};

Value resolve(const PredicateExpression& e, const PredicateObject& object) {
  Value v;
  if (const auto* key = std::get_if<PredicateKeyPath>(&e)) {
    auto text = [&v](std::string_view s) {
      v.kind = Value::Kind::text;
      v.text = s;
    };
    switch (*key) {
      case PredicateKeyPath::title:
        text(object.title);
        break;
      case PredicateKeyPath::path:
        text(object.path);
        break;
      case PredicateKeyPath::appName:
        // Without a value the side stays absent, which is not the same as present but empty text.
        if (object.appName) text(*object.appName);
        break;
      case PredicateKeyPath::bundleIdentifier:
        if (object.bundleIdentifier) text(*object.bundleIdentifier);
        break;
      case PredicateKeyPath::index:
        v.kind = Value::Kind::number;
        v.number = object.index;
        break;
      case PredicateKeyPath::depth:
        v.kind = Value::Kind::number;
        v.number = object.depth;
        break;
    }
  } else if (const auto* s = std::get_if<std::string>(&e)) {
    v.kind = Value::Kind::text;
    v.text = *s;
  } else {
    v.kind = Value::Kind::number;
    v.number = std::get<PredicateNumber>(e);
  }
  return v;
}

std::partial_ordering compareNumbers(const PredicateNumber& a, const PredicateNumber& b) {
  // Two integers compare exactly, even above 2^53 where a double would round. A mix goes through
  // double, so 3 equals 3.0, and a NaN makes the result unordered.
  if (const auto* ia = std::get_if<std::int64_t>(&a)) {
    if (const auto* ib = std::get_if<std::int64_t>(&b)) return *ia <=> *ib;
  }
  auto asDouble = [](const PredicateNumber& n) {
    return std::visit([](auto x) { return static_cast<double>(x); }, n);
  };
  return asDouble(a) <=> asDouble(b);
}

// Of the six orderings only != holds for an unordered result, since unordered is neither less,
// equal nor greater. Text-only operators end in the default and are false.
bool holdsOrdering(PredicateOperator op, std::partial_ordering order) {
  switch (op) {
    case PredicateOperator::lessThan:
      return order < 0;
    case PredicateOperator::lessThanOrEqualTo:
      return order <= 0;
    case PredicateOperator::greaterThan:
      return order > 0;
    case PredicateOperator::greaterThanOrEqualTo:
      return order >= 0;
    case PredicateOperator::equalTo:
      return order == 0;
    case PredicateOperator::notEqualTo:
      return order != 0;
    default:
      return false;
  }
}

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is room enough.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past the sequence and gives a negative value for ill-formed bytes. Those
    // become U+FFFD, so they still count as a character for `?`.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// `*` matches any run of characters, `?` exactly one; no escapes, since `\` separates the
// components of a path. Backtracks only to the last star: O(text × pattern) at worst.
bool likeMatch(std::string_view textKey, std::string_view patternKey) {
  const std::u32string text = codePoints(textKey);
  const std::u32string pattern = codePoints(patternKey);
  std::size_t t = 0, p = 0;
  std::size_t starP = std::u32string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      // The star takes nothing at first; starP and starT remember where to resume if that fails.
      starP = p++;
      starT = t;
    } else if (starP != std::u32string::npos) {
      // Mismatch after a star: let it take one more character and retry the pattern behind it. For
      // text `abcc` and pattern `a*c`, the star takes `b`, `c` then matches with one character
      // left over, so the star grows to `bc` and the last `c` matches.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // Trailing stars may match nothing, so `ab*` accepts `ab`; any other pattern left over means the
  // text was too short.
  return p == pattern.size();
}

// An empty prefix does not match. Nor does a prefix that stops inside a grapheme cluster, say
// between a letter and its combining mark, although the bytes agree.
bool beginsWith(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.starts_with(prefix) &&
         unicode::isGraphemeBoundary(text, prefix.size());
}

// Same rules as beginsWith, with the boundary tested where the suffix starts: a 10-byte text and a
// 3-byte suffix check offset 7.
bool endsWith(std::string_view text, std::string_view suffix) {
  return !suffix.empty() && text.ends_with(suffix) &&
         unicode::isGraphemeBoundary(text, text.size() - suffix.size());
}

// Shared by prepare and evaluateText for the operators other than MATCHES, so stored keys and keys
// made per call are comparable.
unicode::FoldOptions foldOptions(PredicateOptions o) {
  return {o.caseInsensitive, o.diacriticInsensitive};
}

bool evaluateText(const PredicateComparison& c, std::string_view left, std::string_view right) {
  // Null for a hand-built comparison. Even when it is present, a key is stored only for a literal
  // side, because the text of a key path changes with the object.
  const detail::PreparedComparison* prepared = c.prepared.get();
  if (c.op == PredicateOperator::matches) {
    // Case is left to RE2 (folding the pattern text would corrupt escapes such as \W).
    const unicode::FoldOptions subjectFold{false, c.options.diacriticInsensitive};
    const std::string subject = prepared && prepared->leftKey
                                    ? *prepared->leftKey
                                    : unicode::comparisonKey(left, subjectFold);
    // A pattern that comes from a key path has no stored regex and is compiled on each call. One
    // that does not compile makes the comparison false, since there is nowhere to report an error.
    std::shared_ptr<const re2::RE2> regex = prepared ? prepared->regex : nullptr;
    if (!regex) regex = detail::compileRegex(right, c.options, nullptr);
    // The pattern must cover the whole subject: `Foo` does not match `Foobar`.
    return regex && re2::RE2::FullMatch(subject, *regex);
  }
  const unicode::FoldOptions fold = foldOptions(c.options);
  const std::string l =
      prepared && prepared->leftKey ? *prepared->leftKey : unicode::comparisonKey(left, fold);
  const std::string r =
      prepared && prepared->rightKey ? *prepared->rightKey : unicode::comparisonKey(right, fold);
  switch (c.op) {
    case PredicateOperator::beginsWith:
      return beginsWith(l, r);
    case PredicateOperator::endsWith:
      return endsWith(l, r);
    case PredicateOperator::contains:
      return unicode::findWholeCharacters(l, r) != std::string::npos;
    case PredicateOperator::like:
      return likeMatch(l, r);
    default:
      // Compares the UTF-8 keys byte by byte, which gives code point order and not a locale's
      // alphabetical order: `Z` comes before `a` unless case is folded.
      return holdsOrdering(c.op, l.compare(r) <=> 0);
  }
}

bool evaluateComparison(const PredicateComparison& c, const PredicateObject& object) {
  const Value left = resolve(c.left, object);
  const Value right = resolve(c.right, object);
  if (left.kind != right.kind) {
    // An absent key (appName of an application without a name) equals nothing but another absent
    // key; the same holds for a text/number mix in a hand-built, unchecked comparison.
    return c.op == PredicateOperator::notEqualTo;
  }
  switch (left.kind) {
    case Value::Kind::absent:
      // Both sides are absent: == holds, and the other operators are false, including != and <=.
      return c.op == PredicateOperator::equalTo;
    case Value::Kind::number:
      return !isTextOnlyOperator(c.op) &&
             holdsOrdering(c.op, compareNumbers(left.number, right.number));
    case Value::Kind::text:
      return evaluateText(c, left.text, right.text);
  }
  return false;
}

}  // namespace

std::string_view keyPathName(PredicateKeyPath key) {
  for (const auto& entry : kKeyPaths) {
    if (entry.key == key) return entry.name;
  }
  return {};
}

// The match is exact and case-sensitive: `title` is found, `Title` gives nullopt.
std::optional<PredicateKeyPath> keyPathNamed(std::string_view name) {
  for (const auto& entry : kKeyPaths) {
    if (entry.name == name) return entry.key;
  }
  return std::nullopt;
}

bool isNumericKeyPath(PredicateKeyPath key) {
  for (const auto& entry : kKeyPaths) {
    if (entry.key == key) return entry.numeric;
  }
  return false;
}

std::string_view operatorSymbol(PredicateOperator op) {
  switch (op) {
    case PredicateOperator::lessThan:
      return "<";
    case PredicateOperator::lessThanOrEqualTo:
      return "<=";
    case PredicateOperator::greaterThan:
      return ">";
    case PredicateOperator::greaterThanOrEqualTo:
      return ">=";
    case PredicateOperator::equalTo:
      return "==";
    case PredicateOperator::notEqualTo:
      return "!=";
    case PredicateOperator::beginsWith:
      return "BEGINSWITH";
    case PredicateOperator::endsWith:
      return "ENDSWITH";
    case PredicateOperator::contains:
      return "CONTAINS";
    case PredicateOperator::like:
      return "LIKE";
    case PredicateOperator::matches:
      return "MATCHES";
  }
  return "==";
}

// Relies on the default kind. The factories leave fields their kind does not use at their
// defaults, because operator== compares all three fields whatever the kind.
Predicate Predicate::truePredicate() {
  return Predicate{};
}

Predicate Predicate::falsePredicate() {
  Predicate p;
  p.kind = Kind::falsePredicate;
  return p;
}

Predicate Predicate::from(PredicateComparison comparison) {
  Predicate p;
  p.kind = Kind::comparison;
  p.comparison = std::move(comparison);
  return p;
}

Predicate Predicate::andPredicate(std::vector<Predicate> subpredicates) {
  Predicate p;
  p.kind = Kind::conjunction;
  p.subpredicates = std::move(subpredicates);
  return p;
}

Predicate Predicate::orPredicate(std::vector<Predicate> subpredicates) {
  Predicate p;
  p.kind = Kind::disjunction;
  p.subpredicates = std::move(subpredicates);
  return p;
}

Predicate Predicate::notPredicate(Predicate subpredicate) {
  Predicate p;
  p.kind = Kind::negation;
  p.subpredicates.push_back(std::move(subpredicate));
  return p;
}

namespace detail {

// Returns the first problem found, or nullopt when the comparison is well typed.
std::optional<std::string> typeError(const PredicateComparison& c) {
  const ValueType left = typeOf(c.left);
  const ValueType right = typeOf(c.right);
  const std::string op(operatorSymbol(c.op));
  for (const auto* side : {&c.left, &c.right}) {
    if (const auto* n = std::get_if<PredicateNumber>(side)) {
      // Refuses infinity and NaN. The object's own numbers are integers, so a comparison that
      // passes here cannot come out unordered.
      if (const auto* d = std::get_if<double>(n); d && !std::isfinite(*d)) {
        return "number out of range";
      }
    }
  }
  if (isTextOnlyOperator(c.op) && (left != ValueType::text || right != ValueType::text)) {
    // Names the left side if it is not text, otherwise the right: `index CONTAINS "3"` gives
    // "CONTAINS compares text, but index is a number".
    return op + " compares text, but " + describe(left != ValueType::text ? c.left : c.right);
  }
  if (left != right) {
    // For `title == 3` this reads "cannot compare with ==: title is text, a number literal is a
    // number".
    return "cannot compare with " + op + ": " + describe(c.left) + ", " + describe(c.right);
  }
  // Testing the left side is enough, because both sides have the same type by now.
  if ((c.options.caseInsensitive || c.options.diacriticInsensitive) && left != ValueType::text) {
    return "options [c] and [d] apply to text comparisons only";
  }
  return std::nullopt;
}

// Returns null when the pattern does not compile. `error` may be null if the caller has no use for
// the reason.
std::shared_ptr<const re2::RE2> compileRegex(std::string_view pattern, PredicateOptions options,
                                             std::string* error) {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  // A bad pattern is ordinary input, reported through `error`, so RE2 need not log it as well.
  o.set_log_errors(false);
  o.set_case_sensitive(!options.caseInsensitive);
  // The pattern is folded like the subject so that canonically equivalent text matches.
  const std::string key = unicode::comparisonKey(pattern, {false, options.diacriticInsensitive});
  auto regex = std::make_shared<const re2::RE2>(key, o);
  if (!regex->ok()) {
    if (error) *error = regex->error();
    return nullptr;
  }
  return regex;
}

// Returns an error message, or nullopt once c.prepared is set. evaluateText prefers what is stored
// here to the operands themselves, so a comparison whose operands, operator or options change
// later must be prepared again.
std::optional<std::string> prepare(PredicateComparison& c) {
  auto prepared = std::make_shared<PreparedComparison>();
  const auto* leftText = std::get_if<std::string>(&c.left);
  const auto* rightText = std::get_if<std::string>(&c.right);
  // The folds in both branches must stay equal to those in evaluateText. Otherwise a literal would
  // be compared under different rules than a key path with the same text.
  if (c.op == PredicateOperator::matches) {
    if (leftText) {
      prepared->leftKey =
          unicode::comparisonKey(*leftText, {false, c.options.diacriticInsensitive});
    }
    if (rightText) {
      std::string error;
      prepared->regex = compileRegex(*rightText, c.options, &error);
      if (!prepared->regex) return "invalid regular expression: " + error;
    }
  } else {
    const unicode::FoldOptions fold = foldOptions(c.options);
    if (leftText) prepared->leftKey = unicode::comparisonKey(*leftText, fold);
    if (rightText) prepared->rightKey = unicode::comparisonKey(*rightText, fold);
  }
  // Assigned last, so a pattern that fails to compile leaves c.prepared as it was.
  c.prepared = std::move(prepared);
  return std::nullopt;
}

}  // namespace detail

PredicateResult makeComparison(PredicateExpression left, PredicateOperator op,
                               PredicateExpression right, PredicateOptions options) {
  PredicateComparison c{std::move(left), op, std::move(right), options, nullptr};
  // Types come first: prepare skips a side that is not a string literal, so alone it would accept
  // a number under MATCHES. There is no input string to point into, hence offset 0 and column 1.
  if (auto error = detail::typeError(c)) return PredicateError{0, 1, *error};
  if (auto error = detail::prepare(c)) return PredicateError{0, 1, *error};
  return Predicate::from(std::move(c));
}

// Recurses as deep as the tree. Operands are tried in order, and the first one that decides the
// result ends the walk. With no operands AND is true, OR is false and NOT is true.
bool evaluatePredicate(const Predicate& p, const PredicateObject& object) {
  switch (p.kind) {
    case Predicate::Kind::truePredicate:
      return true;
    case Predicate::Kind::falsePredicate:
      return false;
    case Predicate::Kind::comparison:
      return evaluateComparison(p.comparison, object);
    case Predicate::Kind::conjunction:
      for (const auto& sub : p.subpredicates) {
        if (!evaluatePredicate(sub, object)) return false;
      }
      return true;
    case Predicate::Kind::disjunction:
      for (const auto& sub : p.subpredicates) {
        if (evaluatePredicate(sub, object)) return true;
      }
      return false;
    case Predicate::Kind::negation:
      // Several operands read as "none of them", the way a NOT row over several rows does.
      for (const auto& sub : p.subpredicates) {
        if (evaluatePredicate(sub, object)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace platform
