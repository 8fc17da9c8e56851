/*
 * Turns a predicate tree or a single expression into format-string text. formatPredicate starts
 * append on an empty string; append, appendOperand and appendJoined then work down the tree,
 * adding to that same string. Operands go through unwrapped and needsParentheses before they are
 * written, while the top level gets no parentheses of its own. The sides of a comparison go
 * through formatExpression, which quotes strings and writes keys and numbers bare.
 */
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Unicode.h"

#include <charconv>
#include <string>

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// AND and OR of one operand stand for that operand; of none, for the constant they reduce to.
const Predicate& unwrapped(const Predicate& p) {
  // The result refers into p's own tree and is valid only as long as p. Nested wrappers are peeled
  // in one go: AND(OR(x)) gives x.
  const Predicate* current = &p;
  while ((current->kind == Predicate::Kind::conjunction ||
          current->kind == Predicate::Kind::disjunction) &&
         current->subpredicates.size() == 1) {
    current = &current->subpredicates.front();
  }
  return *current;
}

// Expects an unwrapped predicate. An empty AND or OR prints as one constant word and needs no
// parentheses; a NOT gets them, as in `(NOT a) AND b`.
bool needsParentheses(const Predicate& p) {
  switch (p.kind) {
    case Predicate::Kind::conjunction:
    case Predicate::Kind::disjunction:
      return p.subpredicates.size() > 1;
    case Predicate::Kind::negation:
      return true;
    default:
      return false;
  }
}

// Declared early because append and appendOperand call each other.
void append(std::string& out, const Predicate& p);

// Compound operands are always parenthesised, so the text keeps the tree's grouping whatever
// precedence a reader assumes.
void appendOperand(std::string& out, const Predicate& p) {
  const Predicate& operand = unwrapped(p);
  if (needsParentheses(operand)) {
    out += '(';
    append(out, operand);
    out += ')';
  } else {
    append(out, operand);
  }
}

void appendJoined(std::string& out, const std::vector<Predicate>& operands,
                  std::string_view separator) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) out += separator;
    appendOperand(out, operands[i]);
  }
}

void appendNumber(std::string& out, const PredicateNumber& number) {
  if (const auto* integer = std::get_if<std::int64_t>(&number)) {
    out += std::to_string(*integer);
    return;
  }
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // whatever the locale. That is at most 24 characters, so the buffer is large enough.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(number));
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void append(std::string& out, const Predicate& p) {
  switch (p.kind) {
    case Predicate::Kind::truePredicate:
      out += "TRUEPREDICATE";
      return;
    case Predicate::Kind::falsePredicate:
      out += "FALSEPREDICATE";
      return;
    case Predicate::Kind::comparison: {
      const PredicateComparison& c = p.comparison;
      out += formatExpression(c.left);
      out += ' ';
      out += operatorSymbol(c.op);
      if (c.options.caseInsensitive || c.options.diacriticInsensitive) {
        out += '[';
        if (c.options.caseInsensitive) out += 'c';
        if (c.options.diacriticInsensitive) out += 'd';
        out += ']';
      }
      out += ' ';
      out += formatExpression(c.right);
      return;
    }
    case Predicate::Kind::conjunction:
      if (p.subpredicates.empty()) {
        out += "TRUEPREDICATE";
      } else if (p.subpredicates.size() == 1) {
        // unwrapped does not return an AND or OR of one operand, so this call cannot land in the
        // same branch again.
        append(out, unwrapped(p));
      } else {
        appendJoined(out, p.subpredicates, " AND ");
      }
      return;
    case Predicate::Kind::disjunction:
      if (p.subpredicates.empty()) {
        out += "FALSEPREDICATE";
      } else if (p.subpredicates.size() == 1) {
        append(out, unwrapped(p));
      } else {
        appendJoined(out, p.subpredicates, " OR ");
      }
      return;
    case Predicate::Kind::negation:
      out += "NOT ";
      // Operands a and b print as `NOT (a OR b)` and an empty list as `NOT FALSEPREDICATE`, in
      // agreement with evaluatePredicate.
      if (p.subpredicates.size() == 1) {
        appendOperand(out, p.subpredicates.front());
      } else {
        // NOT over several operands means none of them holds.
        appendOperand(out, Predicate::orPredicate(p.subpredicates));
      }
      return;
  }
}

}  // namespace

std::string quotedPredicateString(std::string_view text) {
  // Ill-formed UTF-8 is dealt with first. The loop can then go byte by byte, because the bytes of
  // a multi-byte character are 0x80 or higher and cannot be taken for a quote or backslash.
  const std::string valid =
      unicode::isValidUTF8(text) ? std::string(text) : unicode::sanitizedUTF8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (char ch : valid) {
    // Where char is signed, such bytes would be negative, pass the `< 0x20` test below and be
    // escaped as control characters.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Quotes keep a string apart from a key: the key prints as `title`, a string with the same letters
// as `"title"`.
std::string formatExpression(const PredicateExpression& expression) {
  if (const auto* key = std::get_if<PredicateKeyPath>(&expression)) {
    return std::string(keyPathName(*key));
  }
  if (const auto* text = std::get_if<std::string>(&expression)) {
    return quotedPredicateString(*text);
  }
  std::string out;
  appendNumber(out, std::get<PredicateNumber>(expression));
  return out;
}

std::string formatPredicate(const Predicate& predicate) {
  std::string out;
  append(out, predicate);
  return out;
}

}  // namespace platform
