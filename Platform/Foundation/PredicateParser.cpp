/*
 * Turns predicate text such as title CONTAINS[c] "x" AND NOT depth = 3 into a Predicate tree, or
 * into an error with a byte offset, a column and a message. After a UTF-8 check, a recursive
 * descent runs from parseOr through parseAnd and parseNot to parsePrimary, which goes back to
 * parseOr inside parentheses and otherwise hands over to parseComparison. The methods share one
 * cursor, pos_, and one failure_ slot that keeps the first error recorded. A grammar rule that
 * gives up has its failure recorded before its empty result travels up, and run() relies on that
 * when it picks between tree and error.
 */
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/PredicatePrepared.h"
#include "Platform/Foundation/UTF8Walk.h"
#include "Platform/Foundation/Unicode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {
namespace {

struct OperatorSpelling {
  std::string_view text;
  PredicateOperator op;
};

// Longest spellings first so that "<=" is not read as "<" followed by "=".
// clang-format off
constexpr std::array<OperatorSpelling, 10> kSymbolOperators{{
    {"==", PredicateOperator::equalTo},
    {"!=", PredicateOperator::notEqualTo},
    {"<>", PredicateOperator::notEqualTo},
    {"<=", PredicateOperator::lessThanOrEqualTo},
    {"=<", PredicateOperator::lessThanOrEqualTo},
    {">=", PredicateOperator::greaterThanOrEqualTo},
    {"=>", PredicateOperator::greaterThanOrEqualTo},
    {"=",  PredicateOperator::equalTo},
    {"<",  PredicateOperator::lessThan},
    {">",  PredicateOperator::greaterThan},
}};
// Order is free here, unlike above: acceptWord compares whole words, so no spelling can match as
// the prefix of another.
constexpr std::array<OperatorSpelling, 5> kWordOperators{{
    {"BEGINSWITH", PredicateOperator::beginsWith},
    {"ENDSWITH",   PredicateOperator::endsWith},
    {"CONTAINS",   PredicateOperator::contains},
    {"LIKE",       PredicateOperator::like},
    {"MATCHES",    PredicateOperator::matches},
}};
// clang-format on

constexpr std::string_view kKeyPathList = "title, path, appName, bundleIdentifier, index or depth";

// ASCII only and independent of the locale. A byte of a multi-byte character never counts as part
// of a word, so words can be cut at any length without splitting a character.
bool isWordStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isWordChar(char c) {
  return isWordStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Folds only a-z, which is enough because the keywords compared here are plain ASCII.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Appends nothing when ICU rejects the code point. parseEscape filters out lone surrogates first,
// and its pair formula ends at 0x10FFFF, so what it passes can be encoded.
void appendUTF8(std::string& out, char32_t c) {
  uint8_t buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(reinterpret_cast<const char*>(buffer), length);
}

std::optional<std::size_t> firstInvalidByte(std::string_view text) {
  std::optional<std::size_t> found;
  unicode::forEachCodePoint(text, [&](std::size_t start, std::size_t, UChar32 c) {
    // ICU reports an ill-formed sequence as a negative code point; the callback then returns
    // false, so the offset kept is that of the sequence's start.
    if (c < 0) found = start;
    return c >= 0;
  });
  return found;
}

// Errors unwind the recursive descent as a value; the parser never throws.
struct Failure {
  // In bytes from the start of the text; errorAt derives the column from it.
  std::size_t offset;
  std::string message;
};

// Input echoed in a message: messages reach logs and terminals, so control characters (an
// escape sequence, a NUL) are spelled out instead of written.
std::string quotedForMessage(std::string_view text) {
  std::string out = "'";
  for (char ch : unicode::sanitizedUTF8(text)) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
    // control characters, so they are compared unsigned.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// A parsed subtree and how many compounds deep it is.
struct Node {
  Predicate predicate;
  // 0 for a comparison or a constant; a compound is one more than its deepest child. Parentheses
  // alone add nothing.
  std::size_t depth;
};

// Good for a single run(): neither the cursor nor the recorded failure is ever reset. It only
// views the text, so the caller's buffer must outlive it.
class Parser final {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  PredicateResult run() {
    // Has to come first: the column count, the byte-wise copying of string literals and the
    // messages that echo a character all assume well-formed UTF-8 from here on.
    if (std::optional<std::size_t> bad = firstInvalidByte(text_)) {
      return errorAt({*bad, "invalid UTF-8"});
    }
    std::optional<Node> p = parseOr();
    skipSpace();
    // parseOr stops quietly at the first token that continues nothing, so leftover text such as
    // the second ")" in "(index = 1))" is caught only here.
    if (!failure_ && pos_ < text_.size()) {
      fail("expected AND, OR or end of input, found " + found());
    }
    if (failure_) return errorAt(*failure_);
    // The optional holds a value here, since each path that returns an empty one has recorded a
    // failure.
    return std::move(p->predicate);
  }

 private:
  PredicateResult errorAt(const Failure& f) const {
    // The column counts characters from 1, while the offset counts bytes from 0. In 'é' ? 1 the
    // question mark is at byte 5, but only four characters precede it, so the column is 5.
    const std::size_t column = countCodePoints(text_.substr(0, f.offset)) + 1;
    return PredicateError{f.offset, column, "column " + std::to_string(column) + ": " + f.message};
  }

  static std::size_t countCodePoints(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx; counting the others counts each character once,
    // at its lead byte.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  void fail(std::string message) { failAt(pos_, std::move(message)); }
  void failAt(std::size_t offset, std::string message) {
    // The first failure wins, so the specific message from deep in the descent is not replaced by
    // a vaguer one while the callers unwind.
    if (!failure_) failure_ = Failure{offset, std::move(message)};
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // Skips white space but leaves the word itself unread. Empty when the next character cannot
  // start a word.
  std::string_view peekWord() {
    skipSpace();
    if (pos_ >= text_.size() || !isWordStart(text_[pos_])) return {};
    std::size_t end = pos_;
    while (end < text_.size() && isWordChar(text_[end])) ++end;
    return text_.substr(pos_, end - pos_);
  }

  // Matches the whole word in either case: "or" is accepted as OR, while "ORDER" is not read as OR
  // followed by "DER". On a mismatch only white space has been consumed.
  bool acceptWord(std::string_view keyword) {
    std::string_view word = peekWord();
    if (word.empty() || !equalsIgnoringASCIICase(word, keyword)) return false;
    pos_ += word.size();
    return true;
  }

  bool acceptSymbol(std::string_view symbol) {
    skipSpace();
    if (!text_.substr(pos_).starts_with(symbol)) return false;
    pos_ += symbol.size();
    return true;
  }

  // What stands at the current position, for messages.
  std::string found() const {
    if (pos_ >= text_.size()) return "end of input";
    std::string_view rest = text_.substr(pos_);
    // A word is echoed whole; anything else starts with one byte, and the loop further down adds
    // the rest of its character.
    std::size_t length = isWordStart(rest[0]) ? 0 : 1;
    if (length == 0) {
      while (length < rest.size() && isWordChar(rest[length])) ++length;
    }
    // Whole characters only, and never an unbounded echo of outside input.
    while (length < rest.size() && (static_cast<unsigned char>(rest[length]) & 0xC0) == 0x80) {
      ++length;
    }
    // Cannot split a character: only an ASCII word gets this long, as a single character has at
    // most four bytes.
    if (length > 40) length = 40;
    return quotedForMessage(rest.substr(0, length));
  }

  // Two limits: the tree may nest kMaxPredicateNesting compounds, and the text twice as many
  // parentheses and NOTs, since "(NOT" spends two of them on one level of the tree. The formatter
  // writes at most two per level, so whatever parses also parses again once formatted.
  bool enter(std::size_t openerOffset) {
    // The grammar recurses only through parentheses and NOT, and both come through here, so this
    // count also bounds the C++ stack. Tree depth could not do that: "(((index = 1)))" has depth 0
    // but three nested calls. The callers decrement once the inner parse returns.
    if (++nesting_ > 2 * kMaxPredicateNesting) return tooDeep(openerOffset);
    return true;
  }

  // Returns false in every case, so that callers can record the failure and bail out in one
  // expression.
  bool tooDeep(std::size_t offset) {
    failAt(offset, "predicate nested too deeply (more than " +
                       std::to_string(kMaxPredicateNesting) + " levels)");
    return false;
  }

  // A compound over `terms`, or the term itself when there is only one.
  std::optional<Node> combine(std::vector<Node> terms, Predicate::Kind kind, std::size_t offset) {
    // Keeps a lone term from being wrapped, so passing through parseOr and parseAnd adds no depth.
    // The callers parse a term before looping, so `terms` is never empty.
    if (terms.size() == 1) return std::move(terms.front());
    std::size_t depth = 0;
    std::vector<Predicate> subpredicates;
    subpredicates.reserve(terms.size());
    for (Node& term : terms) {
      // A chain is one flat compound: "a AND b AND c" becomes a single node with three children,
      // at depth 1 if these are comparisons.
      depth = std::max(depth, term.depth);
      subpredicates.push_back(std::move(term.predicate));
    }
    if (depth + 1 > kMaxPredicateNesting && !tooDeep(offset)) return std::nullopt;
    return Node{kind == Predicate::Kind::disjunction
                    ? Predicate::orPredicate(std::move(subpredicates))
                    : Predicate::andPredicate(std::move(subpredicates)),
                depth + 1};
  }

  // or := and (("OR" | "||") and)*
  std::optional<Node> parseOr() {
    skipSpace();
    const std::size_t offset = pos_;
    std::vector<Node> terms;
    // AND binds tighter because each term here is a whole parseAnd. "a OR b AND c" gives two
    // terms, a and the conjunction of b and c, so the tree is two deep.
    do {
      std::optional<Node> term = parseAnd();
      if (!term) return std::nullopt;
      terms.push_back(std::move(*term));
    } while (acceptWord("OR") || acceptSymbol("||"));
    return combine(std::move(terms), Predicate::Kind::disjunction, offset);
  }

  // and := not (("AND" | "&&") not)*
  std::optional<Node> parseAnd() {
    skipSpace();
    const std::size_t offset = pos_;
    std::vector<Node> terms;
    do {
      std::optional<Node> term = parseNot();
      if (!term) return std::nullopt;
      terms.push_back(std::move(*term));
    } while (acceptWord("AND") || acceptSymbol("&&"));
    return combine(std::move(terms), Predicate::Kind::conjunction, offset);
  }

  // not := ("NOT" | "!") not | primary
  std::optional<Node> parseNot() {
    skipSpace();
    const std::size_t opener = pos_;
    // A "!" directly before "=" is the start of the operator "!=", not a negation.
    const bool bang = pos_ < text_.size() && text_[pos_] == '!' &&
                      (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '=');
    if (bang || acceptWord("NOT")) {
      if (bang) ++pos_;
      if (!enter(opener)) return std::nullopt;
      // Recursing into parseNot rather than parsePrimary allows "NOT NOT x" and "!!x". NOT takes
      // just the next primary, so "NOT a AND b" negates a alone.
      std::optional<Node> operand = parseNot();
      --nesting_;
      if (!operand) return std::nullopt;
      // Checked apart from enter(), whose count covers only the openers around this spot; the
      // operand may itself be a deep tree.
      if (operand->depth + 1 > kMaxPredicateNesting && !tooDeep(opener)) return std::nullopt;
      return Node{Predicate::notPredicate(std::move(operand->predicate)), operand->depth + 1};
    }
    return parsePrimary();
  }

  // primary := "(" or ")" | TRUEPREDICATE | FALSEPREDICATE | comparison
  std::optional<Node> parsePrimary() {
    skipSpace();
    const std::size_t opener = pos_;
    if (acceptSymbol("(")) {
      if (!enter(opener)) return std::nullopt;
      std::optional<Node> inner = parseOr();
      --nesting_;
      if (!inner) return std::nullopt;
      if (!acceptSymbol(")")) {
        fail("expected ')', found " + found());
        return std::nullopt;
      }
      return inner;
    }
    // The constants must be tried before parseComparison, which would take them for unknown key
    // paths.
    if (acceptWord("TRUEPREDICATE")) return Node{Predicate::truePredicate(), 0};
    if (acceptWord("FALSEPREDICATE")) return Node{Predicate::falsePredicate(), 0};
    std::optional<Predicate> comparison = parseComparison();
    if (!comparison) return std::nullopt;
    return Node{std::move(*comparison), 0};
  }

  // comparison := operand operator options? operand
  std::optional<Predicate> parseComparison() {
    PredicateComparison c;
    if (!parseOperand(c.left, "a predicate")) return std::nullopt;

    skipSpace();
    // Kept because the type check can run only after both operands are read, yet its message
    // should point at the operator.
    const std::size_t operatorOffset = pos_;
    std::optional<PredicateOperator> op = parseOperator();
    if (!op) {
      fail("expected a comparison operator, found " + found());
      return std::nullopt;
    }
    c.op = *op;
    if (!parseOptions(c.options)) return std::nullopt;

    skipSpace();
    const std::size_t rightOffset = pos_;
    if (!parseOperand(c.right,
                      "a key path, string or number after " + std::string(operatorSymbol(c.op)))) {
      return std::nullopt;
    }

    if (auto error = detail::typeError(c)) {
      failAt(operatorOffset, *error);
      return std::nullopt;
    }
    // Runs after the type check and before the comparison is moved into the predicate, since it
    // fills in part of `c`. Its error is placed at the right operand, where a MATCHES pattern
    // stands.
    if (auto error = detail::prepare(c)) {
      failAt(rightOffset, *error);
      return std::nullopt;
    }
    return Predicate::from(std::move(c));
  }

  // Records no failure itself; the caller does. It expects white space to be skipped already, as
  // the symbol loop compares right at pos_.
  std::optional<PredicateOperator> parseOperator() {
    for (const auto& spelling : kSymbolOperators) {
      if (text_.substr(pos_).starts_with(spelling.text)) {
        pos_ += spelling.text.size();
        return spelling.op;
      }
    }
    for (const auto& spelling : kWordOperators) {
      if (acceptWord(spelling.text)) return spelling.op;
    }
    return std::nullopt;
  }

  // "[c]", "[d]", "[cd]" written right after the operator.
  bool parseOptions(PredicateOptions& options) {
    // No white space is skipped first, so in "CONTAINS [c]" the bracket is left for parseOperand,
    // which reports it. Empty brackets and repeated letters are accepted.
    if (pos_ >= text_.size() || text_[pos_] != '[') return true;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != ']') {
      const char letter = text_[pos_];
      if (letter == 'c' || letter == 'C') {
        options.caseInsensitive = true;
      } else if (letter == 'd' || letter == 'D') {
        options.diacriticInsensitive = true;
      } else {
        fail("unknown comparison option " + found() + "; expected c or d");
        return false;
      }
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      fail("expected ']' after the comparison options, found end of input");
      return false;
    }
    ++pos_;
    return true;
  }

  // Fills `out` in place: an optional of the variant trips GCC's maybe-uninitialized analysis.
  bool parseOperand(PredicateExpression& out, const std::string& expected) {
    skipSpace();
    if (pos_ >= text_.size()) {
      fail("expected " + expected + ", found end of input");
      return false;
    }
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
      std::optional<std::string> s = parseString();
      if (!s) return false;
      out.emplace<std::string>(std::move(*s));
      return true;
    }
    // A minus sign counts only with a digit right after it, and a number cannot begin with a
    // point: "-x" and ".5" are both reported as unexpected input.
    if (isDigit(c) || (c == '-' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
      std::optional<PredicateNumber> n = parseNumber();
      if (!n) return false;
      out.emplace<PredicateNumber>(*n);
      return true;
    }
    if (isWordStart(c)) {
      std::string_view word = peekWord();
      if (std::optional<PredicateKeyPath> key = keyPathNamed(word)) {
        pos_ += word.size();
        out.emplace<PredicateKeyPath>(*key);
        return true;
      }
      fail("unknown key path " + found() + "; expected " + std::string(kKeyPathList));
      return false;
    }
    fail("expected " + expected + ", found " + found());
    return false;
  }

  // Expects pos_ on the opening quote. The other kind of quote needs no escape inside. Quotes and
  // backslashes are ASCII and cannot occur within a multi-byte character, so copying byte by byte
  // is sound.
  std::optional<std::string> parseString() {
    const std::size_t start = pos_;
    const char quote = text_[pos_++];
    std::string value;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return value;
      }
      if (c != '\\') {
        value.push_back(c);
        ++pos_;
        continue;
      }
      if (!parseEscape(value)) return std::nullopt;
    }
    // Points at the opening quote, not at the end of the text where the search ran out.
    failAt(start, "unterminated string literal");
    return std::nullopt;
  }

  // Expects pos_ on the backslash, appends one character to `value` and leaves pos_ after the
  // escape. Errors are placed at the backslash, also when the second half of a surrogate pair is
  // at fault.
  bool parseEscape(std::string& value) {
    const std::size_t start = pos_++;
    if (pos_ >= text_.size()) {
      failAt(start, "unterminated string literal");
      return false;
    }
    const char e = text_[pos_++];
    switch (e) {
      case '\\':
        value.push_back('\\');
        return true;
      case '"':
        value.push_back('"');
        return true;
      case '\'':
        value.push_back('\'');
        return true;
      case 'n':
        value.push_back('\n');
        return true;
      case 'r':
        value.push_back('\r');
        return true;
      case 't':
        value.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        pos_ = start;
        failAt(start, "unknown escape sequence " + foundEscape(start));
        return false;
    }
    std::optional<char32_t> unit = parseHex4(start);
    if (!unit) return false;
    char32_t scalar = *unit;
    if (scalar >= 0xD800 && scalar <= 0xDBFF) {
      // A surrogate pair written as two escapes, as JSON does.
      if (!text_.substr(pos_).starts_with("\\u")) {
        failAt(start, "unpaired surrogate in \\u escape");
        return false;
      }
      pos_ += 2;
      std::optional<char32_t> low = parseHex4(start);
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) {
        failAt(start, "unpaired surrogate in \\u escape");
        return false;
      }
      scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
    } else if (scalar >= 0xDC00 && scalar <= 0xDFFF) {
      failAt(start, "unpaired surrogate in \\u escape");
      return false;
    }
    appendUTF8(value, scalar);
    return true;
  }

  std::string foundEscape(std::size_t start) {
    // The backslash and the first byte after it, which parseEscape has already read; the loop adds
    // the rest of a multi-byte character so that the message never cuts one.
    std::size_t length = 2;
    while (start + length < text_.size() &&
           (static_cast<unsigned char>(text_[start + length]) & 0xC0) == 0x80) {
      ++length;
    }
    return quotedForMessage(text_.substr(start, length));
  }

  std::optional<char32_t> parseHex4(std::size_t escapeStart) {
    // Must precede from_chars, which is given a fixed range of four bytes and would otherwise read
    // past the text.
    if (pos_ + 4 > text_.size()) {
      failAt(escapeStart, "expected four hexadecimal digits after \\u");
      return std::nullopt;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
    // from_chars stops at the first non-digit without an error, so "12G4" is caught only by the
    // end pointer. It accepts no sign or "0x" for an unsigned value.
    if (ec != std::errc() || end != text_.data() + pos_ + 4) {
      failAt(escapeStart, "expected four hexadecimal digits after \\u");
      return std::nullopt;
    }
    pos_ += 4;
    return static_cast<char32_t>(value);
  }

  // -?digits(.digits)?([eE][+-]?digits)?; integral values are kept as integers.
  std::optional<PredicateNumber> parseNumber() {
    const std::size_t start = pos_;
    std::size_t end = pos_;
    if (text_[end] == '-') ++end;
    while (end < text_.size() && isDigit(text_[end])) ++end;
    bool fractional = false;
    // The point is taken only with a digit after it. In "1." it stays behind and makes the number
    // malformed below.
    if (end + 1 < text_.size() && text_[end] == '.' && isDigit(text_[end + 1])) {
      fractional = true;
      ++end;
      while (end < text_.size() && isDigit(text_[end])) ++end;
    }
    if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
      std::size_t exponent = end + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      // Likewise an "e" without digits is not consumed, so "1e" and "1e+" end up malformed rather
      // than read as 1.
      if (exponent < text_.size() && isDigit(text_[exponent])) {
        fractional = true;
        end = exponent;
        while (end < text_.size() && isDigit(text_[end])) ++end;
      }
    }
    // A number must not run into a word or another point: "1.2.3" and "5AND" fail here. The
    // message includes the first offending character, so "12abc" is echoed as 12a.
    if (end < text_.size() && (isWordChar(text_[end]) || text_[end] == '.')) {
      failAt(start, "malformed number " + std::string(text_.substr(start, end - start + 1)));
      return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + end;
    pos_ = end;
    if (!fractional) {
      std::int64_t integer = 0;
      if (auto [p, ec] = std::from_chars(first, last, integer); ec == std::errc() && p == last) {
        return PredicateNumber{integer};
      }
    }
    // Reached by literals with a fraction or exponent, and by whole numbers too large for an
    // int64.
    double real = 0;
    auto [p, ec] = std::from_chars(first, last, real);
    if (ec != std::errc() || p != last || !std::isfinite(real)) {
      failAt(start, "number out of range");
      return std::nullopt;
    }
    // 2^63 is exactly representable; anything below it that is integral fits an int64.
    constexpr double kInt64Bound = 9223372036854775808.0;
    // Integral values become integers however they were written: "1.5e1" gives 15. The upper bound
    // is exclusive because 2^63 itself does not fit, so "9223372036854775808" stays a double,
    // while -2^63 does fit.
    if (std::trunc(real) == real && real >= -kInt64Bound && real < kInt64Bound) {
      return PredicateNumber{static_cast<std::int64_t>(real)};
    }
    return PredicateNumber{real};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Parentheses and NOTs open around the cursor, not the depth of the tree built so far.
  std::size_t nesting_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace

PredicateResult parsePredicate(std::string_view format) {
  return Parser(format).run();
}

}  // namespace platform
