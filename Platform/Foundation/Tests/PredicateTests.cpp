/*
 * Checks the predicate language from text to result: strings are parsed to trees, trees are
 * formatted back to text, and both are evaluated against an object's names, title, path, index and
 * depth. One table of inputs serves the formatting and the round-trip tests, so a case added there
 * is checked both ways. Other tests pin down exact error messages, nesting limits, running time on
 * hostile patterns, and rules built by hand instead of parsed. Cases that need a valid tree go
 * through a helper that reports a parse error as a test failure and carries on with a constant
 * false predicate.
 */
#include "Platform/Foundation/Predicate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::evaluatePredicate;
using platform::formatPredicate;
using platform::makeComparison;
using platform::parsePredicate;
using platform::Predicate;
using platform::PredicateKeyPath;
using platform::PredicateObject;
using platform::PredicateOperator;

Predicate parsed(const std::string& format) {
  platform::PredicateResult result = parsePredicate(format);
  // EXPECT is used because gtest's ASSERT macros need a function returning void. Execution goes on
  // after a failure, so value() and error() are each reached only in the state that has them.
  EXPECT_TRUE(result.ok()) << format << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? result.value() : Predicate::falsePredicate();
}

// Inputs paired with the text the formatter writes for them.
struct FormatCase {
  std::string input;
  std::string formatted;
};

// Built once on first use and shared by the formatting and round-trip tests. The formatted column
// is the canonical spelling: double quotes, upper-case keywords, options in the order cd, and
// parentheses around a compound inside another compound.
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> cases = {
      // What the rule editor produces comes back byte for byte.
      {R"(appName == "" OR bundleIdentifier == "")", R"(appName == "" OR bundleIdentifier == "")"},
      {R"(appName == "Mousepad" AND depth > 2)", R"(appName == "Mousepad" AND depth > 2)"},
      {R"(title CONTAINS[cd] "Foo")", R"(title CONTAINS[cd] "Foo")"},
      {R"(title BEGINSWITH "Save" OR title ENDSWITH "…")",
       R"(title BEGINSWITH "Save" OR title ENDSWITH "…")"},
      {R"(path LIKE "File\\*" AND title MATCHES "Open.*")",
       R"(path LIKE "File\\*" AND title MATCHES "Open.*")"},
      {R"(index <= 3 AND index >= 1 AND depth != 0 AND depth < 4)",
       R"(index <= 3 AND index >= 1 AND depth != 0 AND depth < 4)"},
      {R"(NOT (title == "a" OR title == "b"))", R"(NOT (title == "a" OR title == "b"))"},
      // Other spellings of the same operators and keywords.
      {"appName = 'Mousepad'", R"(appName == "Mousepad")"},
      {R"(title <> "x")", R"(title != "x")"},
      {"index =< 3 && index => 1", "index <= 3 AND index >= 1"},
      {R"(title contains[DC] "a" or title like[c] "b")",
       R"(title CONTAINS[cd] "a" OR title LIKE[c] "b")"},
      {R"(title Beginswith "a" && path EndsWith "b" || !(depth == 0))",
       R"((title BEGINSWITH "a" AND path ENDSWITH "b") OR (NOT depth == 0))"},
      {"truepredicate", "TRUEPREDICATE"},
      {"FalsePredicate OR TRUEPREDICATE", "FALSEPREDICATE OR TRUEPREDICATE"},
      // Grouping follows the parentheses; a lone comparison in parentheses is no group.
      {R"(title == "a" OR (title == "b" OR title == "c"))",
       R"(title == "a" OR (title == "b" OR title == "c"))"},
      {R"((title == "a"))", R"(title == "a")"},
      {R"(title == "a" OR title == "b" AND title == "c")",
       R"(title == "a" OR (title == "b" AND title == "c"))"},
      {R"(NOT NOT title == "a")", R"(NOT (NOT title == "a"))"},
      // Literals.
      {R"(title == "say \"hi\"")", R"(title == "say \"hi\"")"},
      {R"(title == 'it\'s')", R"(title == "it's")"},
      {R"(title == "tab\there\nline")", R"(title == "tab\there\nline")"},
      {R"(title == "\u00e9\ud83c\udfa4")", "title == \"\u00e9\U0001F3A4\""},
      {R"("Foo" == title)", R"("Foo" == title)"},
      {"index < -1", "index < -1"},
      {"depth == 2.5", "depth == 2.5"},
      {"depth == 2.0", "depth == 2"},
      {"index > 1e3", "index > 1000"},
      {"index < 99999999999999999999", "index < 1e+20"},
  };
  return cases;
}

TEST(Predicate, FormatsWhatItParses) {
  for (const auto& c : formatCases()) {
    EXPECT_EQ(formatPredicate(parsed(c.input)), c.formatted) << c.input;
  }
}

TEST(Predicate, FormattedTextParsesToTheSameTree) {
  for (const auto& c : formatCases()) {
    const Predicate first = parsed(c.input);
    const std::string text = formatPredicate(first);
    // The input may be spelled differently from its formatted text, but both must give equal
    // trees. Formatting is also a fixed point: `index =< 3 && index => 1` becomes `index <= 3 AND
    // index >= 1`, which formats to itself.
    EXPECT_EQ(parsed(text), first) << c.input;
    EXPECT_EQ(formatPredicate(parsed(text)), text) << c.input;
  }
}

TEST(Predicate, StructureOfParsedTrees) {
  // NOT binds tighter than AND, and AND tighter than OR. The tree is therefore an OR of three
  // operands, the last being an AND of `NOT depth > 1` and `index == 2`.
  const Predicate p = parsed(R"(title == "a" OR title == "b" OR NOT depth > 1 AND index == 2)");
  ASSERT_EQ(p.kind, Predicate::Kind::disjunction);
  // ASSERT, since the lines below index into this vector and would read past its end if the chain
  // had been split differently.
  ASSERT_EQ(p.subpredicates.size(), 3u);  // a chain of one operator is one node
  EXPECT_EQ(p.subpredicates[2].kind, Predicate::Kind::conjunction);
  EXPECT_EQ(p.subpredicates[2].subpredicates[0].kind, Predicate::Kind::negation);
  const auto& c = p.subpredicates[2].subpredicates[1].comparison;
  EXPECT_EQ(std::get<PredicateKeyPath>(c.left), PredicateKeyPath::index);
  EXPECT_EQ(c.op, PredicateOperator::equalTo);
  EXPECT_EQ(std::get<platform::PredicateNumber>(c.right), platform::PredicateNumber{int64_t{2}});
}

// The object that evaluation tests share. Its title ends in the single character U+2026, not three
// dots, and its path holds one backslash, which predicate text has to write as two. Changing a
// field here changes the expected results in several tests.
PredicateObject saveAs() {
  PredicateObject o;
  o.appName = "Mousepad";
  o.bundleIdentifier = "org.xfce.mousepad";
  o.title = "Save As\u2026";
  o.path = "File\\Save As\u2026";
  o.index = 5;
  o.depth = 1;
  return o;
}

struct EvalCase {
  std::string predicate;
  bool expected;
};

void expectEvaluations(const PredicateObject& object, const std::vector<EvalCase>& cases) {
  for (const auto& c : cases) {
    // A string that fails to parse evaluates as false, which could agree with an expected false;
    // the expectation inside parsed() still fails the test then.
    EXPECT_EQ(evaluatePredicate(parsed(c.predicate), object), c.expected) << c.predicate;
  }
}

TEST(Predicate, EvaluatesEachOperator) {
  // Some results are easy to misread. An empty string is neither contained in a title nor a prefix
  // of it. `"File\\*"` reaches LIKE as `File\*`, where the backslash is an ordinary character and
  // the star still a wildcard. In `"S\\w+ As."` the regular expression receives `\w`, and its
  // final dot matches the ellipsis as one character. Integers and fractions compare by value, so
  // index 5 equals 5.0 and is below 5.5.
  expectEvaluations(saveAs(),
                    {
                        {R"(title == "Save As…")", true},
                        {R"(title = "save as…")", false},
                        {R"(title ==[c] "SAVE AS…")", true},
                        {R"(title != "Save")", true},
                        {R"(title < "Save B")", true},
                        {R"(title > "Save B")", false},
                        {R"(title BEGINSWITH "Save")", true},
                        {R"(title BEGINSWITH "save")", false},
                        {R"(title BEGINSWITH[c] "save")", true},
                        {R"(title ENDSWITH "As…")", true},
                        {R"(title CONTAINS " As")", true},
                        {R"(title CONTAINS "as")", false},
                        {R"(title CONTAINS "")", false},
                        {R"(title BEGINSWITH "")", false},
                        {R"(path BEGINSWITH "File\\")", true},
                        {R"(path == "File\\Save As…")", true},
                        {R"(title LIKE "Save*")", true},
                        {R"(title LIKE "S?ve As?")", true},
                        {R"(title LIKE "*As")", false},
                        {R"(title LIKE "save*")", false},
                        {R"(title LIKE[c] "save*")", true},
                        {R"(title LIKE "*")", true},
                        {R"(path LIKE "File\\*")", true},
                        {R"(title MATCHES "Save.*")", true},
                        {R"(title MATCHES "Save")", false},  // the whole string must match
                        {R"(title MATCHES "save.*")", false},
                        {R"(title MATCHES[c] "save.*")", true},
                        {R"(title MATCHES "S\\w+ As.")", true},
                        {R"(index == 5)", true},
                        {R"(index == 5.0)", true},
                        {R"(index < 5.5)", true},
                        {R"(index > 4 AND index >= 5 AND index <= 5)", true},
                        {R"(index >= 6)", false},
                        {R"(depth != 1)", false},
                        {R"(5 == index)", true},
                        {R"(appName == "Mousepad" AND depth > 2)", false},
                        {R"(appName == "Mousepad" AND depth >= 1)", true},
                        {R"(bundleIdentifier ENDSWITH ".mousepad")", true},
                        {R"(NOT title CONTAINS "x")", true},
                        {R"(title == path)", false},
                        {R"(path ENDSWITH title)", true},
                        {"TRUEPREDICATE", true},
                        {"FALSEPREDICATE", false},
                        {R"(FALSEPREDICATE OR index == 5)", true},
                    });
}

TEST(Predicate, TextComparisonsFollowUnicodeRules) {
  PredicateObject o = saveAs();
  // The title is stored with a precomposed è, while the first case writes e plus a combining
  // grave; both have to compare equal without any option. Option d removes the accent but leaves
  // ß, which takes option c to match SS.
  o.title = "Cr\u00e8me Stra\u00dfe";
  expectEvaluations(o,
                    {
                        {R"(title == "Cre\u0300me Stra\u00dfe")", true},  // canonically equivalent
                        {R"(title ==[d] "Creme Stra\u00dfe")", true},
                        {R"(title == "Creme Stra\u00dfe")", false},
                        {R"(title ==[c] "CR\u00c8ME STRASSE")", true},  // full case folding: ß = ss
                        {R"(title ==[cd] "CREME STRASSE")", true},
                        {R"(title BEGINSWITH[d] "Creme")", true},
                        {R"(title LIKE[cd] "creme*")", true},
                        {R"(title MATCHES[d] "Creme.*")", true},
                    });
  // A base letter with a mark that never composes is not the letter alone.
  o.title = "e\u20DD x";
  // CONTAINS and BEGINSWITH see e and its enclosing circle as one character, so a bare e is not
  // found. For LIKE the star simply takes up the circle as the next code point.
  expectEvaluations(o, {
                           {R"(title BEGINSWITH "e")", false},
                           {R"(title CONTAINS "e")", false},
                           {R"(title CONTAINS "e\u20DD")", true},
                           {R"(title LIKE "e*")", true},  // LIKE works on code points
                       });
}

TEST(Predicate, AbsentApplicationNameEqualsNothing) {
  // Left at its defaults, the object has no application name or identifier, while title and path
  // are empty strings and index and depth are zero. An absent name is not an empty one: comparing
  // it with a literal fails for each operator tried here except !=, and two absent names are
  // equal.
  PredicateObject o;  // as made for an application without a name or identifier
  expectEvaluations(o, {
                           {R"(appName == "")", false},
                           {R"(appName == "" OR bundleIdentifier == "")", false},
                           {R"(appName != "x")", true},
                           {R"(appName CONTAINS "x")", false},
                           {R"(appName LIKE "*")", false},
                           {R"(appName MATCHES ".*")", false},
                           {R"(appName < "x")", false},
                           {R"(appName == bundleIdentifier)", true},
                           {R"(title == "" AND path == "" AND index == 0 AND depth == 0)", true},
                       });
}

TEST(Predicate, CompoundsOfNone) {
  const PredicateObject o = saveAs();
  // With no operands, OR is false and AND is true, the neutral values of the two operators. They
  // are written as the matching constants, so the text keeps the meaning of the tree.
  EXPECT_FALSE(evaluatePredicate(Predicate::orPredicate({}), o));
  EXPECT_TRUE(evaluatePredicate(Predicate::andPredicate({}), o));
  EXPECT_EQ(formatPredicate(Predicate::orPredicate({})), "FALSEPREDICATE");
  EXPECT_EQ(formatPredicate(Predicate::andPredicate({})), "TRUEPREDICATE");

  // The engine joins every rule into one OR; a one-rule OR writes as the rule itself.
  const Predicate rule = parsed(R"(title == "Save As…")");
  EXPECT_EQ(formatPredicate(Predicate::orPredicate({Predicate::orPredicate({rule})})),
            R"(title == "Save As…")");
  EXPECT_TRUE(evaluatePredicate(Predicate::orPredicate({Predicate::orPredicate({rule})}), o));

  Predicate none;  // NOT over several operands: none of them holds
  none.kind = Predicate::Kind::negation;
  // The object's index is 5, so the second operand holds and that alone makes the negation false.
  // The formatter writes the operands as an OR group under NOT, which says the same thing.
  none.subpredicates = {parsed(R"(title == "x")"), parsed(R"(index == 5)")};
  EXPECT_FALSE(evaluatePredicate(none, o));
  EXPECT_EQ(formatPredicate(none), R"(NOT (title == "x" OR index == 5))");
}

TEST(Predicate, MalformedStringsGiveAPositionAndWhatWasExpected) {
  struct Case {
    // A std::string rather than a C string, because one input contains a NUL byte and gets its
    // length passed explicitly; a C string would end before it.
    std::string input;
    std::string message;
  };
  // Columns start at 1 and point at the token at fault. When the input ends too early they point
  // one past its last character: `title ==` has eight characters, so the error is at column 9. A
  // type mismatch points at the operator, and a bad escape at its backslash, as in `title ==
  // "a\qb"`, where it is the twelfth character.
  const std::vector<Case> cases = {
      {"", "column 1: expected a predicate, found end of input"},
      {"   ", "column 4: expected a predicate, found end of input"},
      {"title ==", "column 9: expected a key path, string or number after ==, found end of input"},
      {R"(Title == "x")",
       "column 1: unknown key path 'Title'; expected title, path, appName, bundleIdentifier, "
       "index or depth"},
      {R"(title "x")", R"(column 7: expected a comparison operator, found '"')"},
      {R"(title IN {"a"})", "column 7: expected a comparison operator, found 'IN'"},
      {R"(title == "x)", "column 10: unterminated string literal"},
      {R"(title == "a\qb")", R"(column 12: unknown escape sequence '\q')"},
      {R"(title == "\ud800")", R"(column 11: unpaired surrogate in \u escape)"},
      {R"(title == "\u00g1")", R"(column 11: expected four hexadecimal digits after \u)"},
      {R"((title == "x")", "column 14: expected ')', found end of input"},
      {R"(title == "x"))", "column 13: expected AND, OR or end of input, found ')'"},
      {R"(title == "x" foo)", "column 14: expected AND, OR or end of input, found 'foo'"},
      {R"(title == "x" AND)", "column 17: expected a predicate, found end of input"},
      {"title == \"\u00e9\" AND Foo == 1",  // columns count characters, not bytes
       "column 18: unknown key path 'Foo'; expected title, path, appName, bundleIdentifier, "
       "index or depth"},
      {"SUBQUERY(title, $x, $x == 1)",
       "column 1: unknown key path 'SUBQUERY'; expected title, path, appName, bundleIdentifier, "
       "index or depth"},
      {R"(depth CONTAINS "1")", "column 7: CONTAINS compares text, but depth is a number"},
      {"title == 3",
       "column 7: cannot compare with ==: title is text, a number literal is a number"},
      {R"(index == "3")",
       "column 7: cannot compare with ==: index is a number, a string literal is text"},
      {"index ==[c] 3", "column 7: options [c] and [d] apply to text comparisons only"},
      {R"(title CONTAINS[n] "x")", "column 16: unknown comparison option 'n'; expected c or d"},
      {R"(title CONTAINS[c "x")", R"(column 17: unknown comparison option ' '; expected c or d)"},
      {R"(title MATCHES "(")", "column 15: invalid regular expression: missing ): ("},
      {R"(title MATCHES "(a)\\1")",
       R"(column 15: invalid regular expression: invalid escape sequence: \1)"},
      {"index > 1e999", "column 9: number out of range"},
      {"index > 12abc", "column 9: malformed number 12a"},
      {"title == \"\xff\"", "column 11: invalid UTF-8"},
      {"title == \"x\" @", "column 14: expected AND, OR or end of input, found '@'"},
      // Control characters from the input are spelled out, never echoed into a log or terminal.
      {"title \x1b[2J", R"(column 7: expected a comparison operator, found '\u001B')"},
      {std::string("title ==\0", 9),
       R"(column 9: expected a key path, string or number after ==, found '\u0000')"},
      {"title == \"a\\\x07\"", R"(column 12: unknown escape sequence '\\u0007')"},
  };
  for (const auto& c : cases) {
    platform::PredicateResult result = parsePredicate(c.input);
    // Fatal, because the next line reads error(), which a successful result does not have.
    ASSERT_FALSE(result.ok()) << c.input;
    EXPECT_EQ(result.error().message, c.message) << c.input;
  }
}

TEST(Predicate, NestingBeyondTheLimitIsRefused) {
  // Repeats `open` in front of one comparison and `close` behind it. For prefix operators `close`
  // is empty: two levels of "!" give `!!title == "a"`.
  auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += open;
    s += R"(title == "a")";
    for (std::size_t i = 0; i < levels; ++i) s += close;
    return s;
  };
  const std::string tooDeep = "predicate nested too deeply (more than 100 levels)";
  // Parentheses around one comparison add no level to the tree, but still spend the stack.
  EXPECT_TRUE(parsePredicate(nested(200, "(", ")")).ok());
  // Parentheses have a larger allowance than tree levels: 200 are accepted, and the error points
  // at the 201st, the first one too many. The message names 100 levels all the same.
  EXPECT_EQ(parsePredicate(nested(201, "(", ")")).error().message, "column 201: " + tooDeep);
  // A million levels must come back as an ordinary error; a parser that recursed through all of
  // them would exhaust the stack first.
  EXPECT_FALSE(parsePredicate(nested(1'000'000, "(", ")")).ok());
  // Each NOT is a level of the tree.
  EXPECT_TRUE(parsePredicate(nested(100, "!", "")).ok());
  // A tree that is too deep is reported at its outermost node, here the first "!", and not at the
  // level that went over the limit.
  EXPECT_EQ(parsePredicate(nested(101, "!", "")).error().message, "column 1: " + tooDeep);
  EXPECT_FALSE(parsePredicate(nested(1'000'000, "NOT ", "")).ok());
  EXPECT_EQ(parsePredicate(nested(101, "(title == \"b\" OR ", ")")).error().message,
            "column 2: " + tooDeep);  // the outermost OR, inside its parenthesis

  // The deepest trees that parse still parse once formatted, although the formatter writes
  // "(NOT" for one level.
  for (const std::string& deepest :
       {nested(100, "!", ""), nested(50, "(title == \"b\" OR NOT ", ")"),
        nested(100, "(title == \"b\" OR ", ")")}) {
    // All three inputs reach exactly 100 levels. The middle one repeats its pattern 50 times, but
    // each repetition adds an OR and a NOT.
    const Predicate p = parsed(deepest);
    const std::string text = formatPredicate(p);
    platform::PredicateResult again = parsePredicate(text);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again.value(), p);
  }

  // Long flat chains are no nesting: they stay one node.
  std::string chain = R"(title == "0")";
  // Numbers the comparisons up to 19999, which with the initial "0" makes 20,000 operands of a
  // single OR.
  for (int i = 1; i < 20'000; ++i) chain += " OR title == \"" + std::to_string(i) + "\"";
  const Predicate p = parsed(chain);
  EXPECT_EQ(p.subpredicates.size(), 20'000u);
  PredicateObject o;
  // Matches just the last operand, so a true result means evaluation got to the end of the chain.
  o.title = "19999";
  EXPECT_TRUE(evaluatePredicate(p, o));
}

TEST(Predicate, PathologicalPatternsRunInLinearTime) {
  // Backtracking engines take exponential time on these; RE2 and the LIKE matcher do not.
  PredicateObject o;
  // The title holds no b, so the first two patterns must fail. A backtracking engine would try
  // every way of splitting the run of a's between the nested repeats before giving up. The third
  // pattern ends in the "!" that is there and shows that a match of this length is still found.
  o.title = std::string(100'000, 'a') + "!";
  EXPECT_FALSE(evaluatePredicate(parsed(R"(title MATCHES "(a+)+b")"), o));
  EXPECT_FALSE(evaluatePredicate(parsed(R"(title MATCHES "(a|a)*(a|aa)*b")"), o));
  EXPECT_TRUE(evaluatePredicate(parsed(R"(title MATCHES "(a+)+!")"), o));
  // Shorter, because this one is for the LIKE matcher. Seven starred a's can be placed in a vast
  // number of ways, none of which leads to the final b.
  o.title = std::string(2'000, 'a');
  EXPECT_FALSE(evaluatePredicate(parsed(R"(title LIKE "*a*a*a*a*a*a*a*b")"), o));
}

// Titles built from the characters that could break out of a literal.
std::string randomTitle(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "\"",      "'",          "\\", "\\\"", " AND ", " OR ",    "NOT ",          ")",     "(",
      "==",      "*",          "?",  "[cd]", "\n",    "\t",      "\x01",          "\x7f",  "\u00e9",
      "e\u0301", "\U0001F3A4", " ",  "a",    "Z",     "\\u0041", "TRUEPREDICATE", "title", "$"};
  // Counts pieces, not characters, and includes 0, so empty titles occur too. Both bounds of the
  // distribution are inclusive, hence the size() - 1 below.
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string title;
  for (std::size_t n = length(random); n > 0; --n) title += pieces[pick(random)];
  return title;
}

TEST(Predicate, ATitleNeverChangesTheStructureOfARule) {
  // The seed is fixed so that a failure can be repeated by running the test again.
  std::mt19937 random(20240501);
  const std::vector<PredicateOperator> ops = {
      PredicateOperator::equalTo,  PredicateOperator::notEqualTo, PredicateOperator::beginsWith,
      PredicateOperator::endsWith, PredicateOperator::contains,   PredicateOperator::like,
      PredicateOperator::lessThan};
  for (int i = 0; i < 2'000; ++i) {
    const std::string title = randomTitle(random);
    // The operator repeats every 7 rounds and the two options every 3 and 5. These have no common
    // factor, so each operator meets each combination of options within 105 rounds, and 2000
    // rounds cover that cycle 19 times.
    const PredicateOperator op = ops[i % ops.size()];
    const platform::PredicateOptions options{i % 3 == 0, i % 5 == 0};
    // The title goes in as a value, not as predicate text, so this tree is the reference the
    // reparsed text is held against.
    auto comparison = makeComparison(PredicateKeyPath::title, op, title, options);
    ASSERT_TRUE(comparison.ok());
    const Predicate rule =
        Predicate::andPredicate({comparison.value(), parsed(R"(appName == "Mousepad")")});

    const std::string text = formatPredicate(rule);
    platform::PredicateResult reparsed = parsePredicate(text);
    ASSERT_TRUE(reparsed.ok()) << text << ": " << reparsed.error().message;
    // The second operand, on appName, is part of the comparison. A title that closed its own
    // quotes early would change the operands or the operators and make the trees differ.
    EXPECT_EQ(reparsed.value(), rule) << text;

    // The application name matches the rule's second operand, so the outcome depends on the title
    // comparison alone.
    PredicateObject o = saveAs();
    o.title = title;
    const bool expectedEqual = op == PredicateOperator::equalTo;
    // A title always equals itself, whatever the options, so == must hold and != must not. The
    // other operators have no fixed answer for a random title: BEGINSWITH is false for an empty
    // one, and LIKE reads * and ? as wildcards.
    if (op == PredicateOperator::equalTo || op == PredicateOperator::notEqualTo) {
      EXPECT_EQ(evaluatePredicate(reparsed.value(), o), expectedEqual) << text;
    }
  }
}

TEST(Predicate, HandBuiltComparisonsAreCheckedAndEvaluateAlike) {
  // Building by hand meets the same checks as parsing: a text operator on a number, an invalid
  // regular expression and a number that is not finite are each refused. 1.0 / 0.0 is infinity in
  // IEEE arithmetic.
  EXPECT_FALSE(makeComparison(PredicateKeyPath::depth, PredicateOperator::contains, "1").ok());
  EXPECT_FALSE(makeComparison(PredicateKeyPath::title, PredicateOperator::matches, "(").ok());
  EXPECT_FALSE(makeComparison(PredicateKeyPath::index, PredicateOperator::equalTo,
                              platform::PredicateNumber{1.0 / 0.0})
                   .ok());
  auto built = makeComparison(PredicateKeyPath::depth, PredicateOperator::greaterThan,
                              platform::PredicateNumber{int64_t{2}});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value(), parsed("depth > 2"));
  EXPECT_EQ(formatPredicate(built.value()), "depth > 2");

  // Without the precomputed parts a comparison still evaluates the same way.
  Predicate bare = parsed(R"(title LIKE[cd] "SAVE*" AND title MATCHES[c] "save.*")");
  // Both operands have to match for the result below to be true, so LIKE and MATCHES must each
  // manage without the prepared part.
  for (auto& sub : bare.subpredicates) sub.comparison.prepared.reset();
  EXPECT_TRUE(evaluatePredicate(bare, saveAs()));
}

// Overlapping fetches may test items against the same compiled rules from several threads.
TEST(Predicate, OneRuleEvaluatesOnManyThreads) {
  const Predicate rules =
      parsed(R"(title CONTAINS[cd] "cafe" OR title MATCHES[c] "s.*" OR title LIKE "*é*" OR )"
             R"(title BEGINSWITH "é")");
  std::vector<std::thread> threads;
  // One slot per thread, sized before any thread starts. Each thread writes to its own element, so
  // the counters need no lock.
  std::vector<int> matches(4, 0);
  for (std::size_t t = 0; t < matches.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rules and the counters are shared by reference.
    threads.emplace_back([&, t] {
      PredicateObject o;
      for (int i = 0; i < 500; ++i) {
        // Odd numbers give titles such as "Café 1", which the rules match, and even ones "Zoom 0",
        // which none of them does. That makes 250 matches out of 500 in every thread.
        o.title = (i % 2 ? "Caf\u00e9 " : "Zoom ") + std::to_string(i);
        matches[t] += evaluatePredicate(rules, o);
      }
    });
  }
  // The counters are read only after all threads have finished, since nothing else orders those
  // reads after the writes.
  for (auto& thread : threads) thread.join();
  for (int m : matches) EXPECT_EQ(m, 250);
}

}  // namespace
