#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

#include "QuorKit/Features/FuzzyKit/Internal/FzyJSPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace QuorKit::FzyJS {
namespace {

using Positions = std::vector<std::size_t>;

TEST(FzyJSBonus, FollowsTheCharacterBefore) {
  struct Case {
    std::string haystack;
    std::vector<double> bonus;
  };
  const std::vector<Case> cases = {
      {"foo-bar", {scoreMatchSlash, 0, 0, scoreMatchCapital, scoreMatchWord, 0, 0}},
      {"a/b_c d.e",
       {scoreMatchSlash, scoreMatchCapital, scoreMatchSlash, scoreMatchCapital, scoreMatchWord,
        scoreMatchCapital, scoreMatchWord, scoreMatchCapital, scoreMatchDot}},
      // The case rule asks "unchanged by lowercasing, then unchanged by uppercasing".
      {"a1", {scoreMatchSlash, scoreMatchCapital}},
      {"1B", {scoreMatchSlash, scoreMatchCapital}},
      {"Ab", {scoreMatchSlash, 0}},
      {"1a", {scoreMatchSlash, 0}},
      {"AB", {scoreMatchSlash, 0}},
      {"FooBar", {scoreMatchSlash, 0, 0, scoreMatchCapital, 0, 0}},
      {"foobar", {scoreMatchSlash, 0, 0, 0, 0, 0}},
      // One character each: é (decomposed) and É; ß uppercases to "SS", so it is not unchanged.
      {"e\u0301\u00C9", {scoreMatchSlash, scoreMatchCapital}},
      {"x\u00DF", {scoreMatchSlash, 0}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(precomputeBonus(c.haystack), c.bonus) << c.haystack;
}

TEST(FzyJSScore, WorkedExamples) {
  struct Case {
    std::string needle;
    std::string haystack;
    double score;
    Positions positions;
  };
  const std::vector<Case> cases = {
      {"fb",
       "foo-bar",
       scoreMatchSlash + 3 * scoreGapInner + scoreMatchWord + 2 * scoreGapTrailing,
       {0, 4}},
      {"FB",
       "foo-bar",
       scoreMatchSlash + 3 * scoreGapInner + scoreMatchWord + 2 * scoreGapTrailing,
       {0, 4}},
      // The consecutive pair (0.995) beats the word-start 'a' at 0 (0.89).
      {"ab", "aab", scoreGapLeading + scoreMatchConsecutive, {1, 2}},
      {"abc", "xaxbxc", scoreGapLeading + 2 * scoreGapInner, {1, 3, 5}},
      {"a1", "a1b", scoreMatchSlash + scoreMatchConsecutive + scoreGapTrailing, {0, 1}},
      {"b", "FooBar", scoreMatchCapital + 3 * scoreGapLeading + 2 * scoreGapTrailing, {3}},
      {"b", "foobar", 3 * scoreGapLeading + 2 * scoreGapTrailing, {3}},
      // Positions are byte offsets: "é" is two bytes here, and matches a decomposed "É".
      {"\u00E9t\u00E9",
       "E\u0301te\u0301s",
       scoreMatchSlash + 2 * scoreMatchConsecutive + scoreGapTrailing,
       {0, 3, 4}},
      {"k", "5\u212A", scoreMatchCapital + scoreGapLeading, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.haystack);
    ASSERT_TRUE(hasMatch(c.needle, c.haystack));
    EXPECT_DOUBLE_EQ(score(c.needle, c.haystack), c.score);
    EXPECT_EQ(positions(c.needle, c.haystack), c.positions);
  }
}

TEST(FzyJSMatch, ComparesWholeCharactersIgnoringCase) {
  struct Case {
    std::string needle;
    std::string haystack;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", "anything", true},
      {"", "", true},
      {"a", "", false},
      {"ba", "ab", false},
      {"SHOW", "show all", true},
      {"\u00E9", "CAFE\u0301", true},                // canonical equivalence after lowercasing É
      {"e", "e\u0301", false},                       // e with its accent is one character, not an e
      {"\u0301", "e\u0301", false},                  // nor is the accent a character of its own
      {"\u03C2", "\u039F\u0394\u039F\u03A3", true},  // whole-text lowering gives a final sigma
      {"r", "Wi\r\nr", true},
      {"\n", "a\r\n", false},  // CR LF is one character
      {"i\u0307", "\u0130", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasMatch(c.needle, c.haystack), c.matches) << c.needle << " in " << c.haystack;
  }
}

TEST(FzyJSScore, Limits) {
  const std::string long1024(1024, 'x');
  const std::string long1025(1025, 'x');
  EXPECT_EQ(score("", "abc"), scoreMin);
  EXPECT_TRUE(positions("", "abc").empty());
  EXPECT_EQ(score("a", ""), scoreMin);
  EXPECT_EQ(score("abcd", "abc"), scoreMin);
  // Equal lengths are taken as equal texts, whatever the characters and the length.
  EXPECT_EQ(score("xyz", "abc"), scoreMax);
  EXPECT_EQ(positions("xyz", "abc"), (Positions{0, 1, 2}));
  EXPECT_EQ(score(long1025, long1025), scoreMax);
  EXPECT_EQ(positions(long1025, long1025).size(), 1025u);
  EXPECT_EQ(positions("\u00E9a", "e\u0301b"), (Positions{0, 3}));
  // Over 1024 characters nothing is computed; at 1024 it still is.
  EXPECT_EQ(score("x", long1025), scoreMin);
  EXPECT_TRUE(positions("x", long1025).empty());
  EXPECT_GT(score("x", long1024), scoreMin);
  EXPECT_EQ(positions("x", long1024), (Positions{0}));
  // The limit counts characters, not bytes.
  std::string accented;
  for (int k = 0; k < 1023; ++k) accented += "\u00E9";
  EXPECT_DOUBLE_EQ(score("z", accented + "Z"), scoreMatchCapital + 1023 * scoreGapLeading);
  EXPECT_EQ(positions("z", accented + "Z"), (Positions{2046}));
  EXPECT_EQ(score("z", accented + "\u00E9Z"), scoreMin);
}

TEST(FzyJSPositions, UnplacedRowsKeepTheStartIndex) {
  EXPECT_EQ(positions("zb", "abc"), (Positions{0, 0}));
  EXPECT_EQ(positions("ba", "xab"), (Positions{0, 0}));
  EXPECT_EQ(positions("zz", "abc"), (Positions{0, 0}));
  EXPECT_EQ(positions("abcd", "abc"), (Positions{0, 0, 0, 0}));
}

TEST(FzyJSMatrices, HoldTheRecurrence) {
  Matrix D(2, 7);
  Matrix M(2, 7);
  computeMatrices("fb", "foo-bar", D, M);
  EXPECT_DOUBLE_EQ(D(0, 0), scoreMatchSlash);
  EXPECT_DOUBLE_EQ(M(0, 3), scoreMatchSlash + 3 * scoreGapInner);
  EXPECT_EQ(D(0, 1), scoreMin);
  EXPECT_EQ(D(1, 0), scoreMin);
  EXPECT_DOUBLE_EQ(D(1, 4), M(0, 3) + scoreMatchWord);
  EXPECT_DOUBLE_EQ(M(1, 6), D(1, 4) + 2 * scoreGapTrailing);
  // A matrix of the wrong shape is reshaped, never written out of bounds.
  Matrix small(1, 1);
  Matrix other;
  computeMatrices("fb", "foo-bar", small, other);
  EXPECT_EQ(small.rows(), 2u);
  EXPECT_EQ(other.columns(), 7u);
}

// Texts that stress segmentation and case mapping: each must give the same answer on the fast
// and the general path, and none may read outside its lists (run under AddressSanitizer).
const std::vector<std::string>& awkwardTexts() {
  static const std::vector<std::string> texts = {
      "",
      "a",
      "A",
      "\r\n",
      "a\r\nb",
      "\u0130stanbul",
      "STRA\u00DFE",
      "\u1E9E",
      "\u03A3\u039F\u03A3",
      "\u212A\u212B",
      "e\u0301\u0301",
      "\u0301leading mark",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467",
      "\U0001F1E9\U0001F1EA\U0001F1EB",
      "\u1100\u1161\u11A8",
      "\u0915\u094D\u0937",
      "\xff\xfe broken",
      "half \xe2\x80",
      "\xc3\xa9\xcc",
      "\u01C5\u01C4\u01C6",
      "\uFB00 ligature",
      "\u0149n",
      "Save As\u2026",
      "Fen\u00EAtre",
      "\u65E5\u672C\u8A9E",
      "tab\there",
  };
  return texts;
}

TEST(FzyJSPaths, AwkwardTextsAgreeOnEveryPath) {
  using fuzzytext::Path;
  const auto& texts = awkwardTexts();
  for (const auto& needle : texts) {
    for (const auto& haystack : texts) {
      SCOPED_TRACE(needle + " in " + haystack);
      const bool matches = detail::hasMatch(needle, haystack, Path::automatic);
      ASSERT_EQ(matches, detail::hasMatch(needle, haystack, Path::general));
      if (!matches) continue;
      const double s = detail::score(needle, haystack, Path::automatic);
      const double g = detail::score(needle, haystack, Path::general);
      EXPECT_TRUE(s == g || (std::isnan(s) && std::isnan(g)));
      const auto p = detail::positions(needle, haystack, Path::automatic);
      EXPECT_EQ(p, detail::positions(needle, haystack, Path::general));
      for (const std::size_t offset : p)
        EXPECT_LT(offset, std::max<std::size_t>(haystack.size(), 1));
    }
  }
}

// Texts prepared once score exactly as the texts: those whose characters are named only within a
// pair (joined emoji, some clusters) or that are too long fall back to the texts.
TEST(FzyJSPrepared, ScoresAsTheTexts) {
  auto texts = awkwardTexts();
  texts.push_back(std::string(maxHaystackLength, 'a') + "b");
  texts.push_back("Group 12 \u203A Generated Item 345");
  texts.push_back("ab");
  for (const auto& needle : texts) {
    const Prepared preparedNeedle = prepare(needle);
    for (const auto& haystack : texts) {
      SCOPED_TRACE(needle + " in " + haystack);
      const double expected = hasMatch(needle, haystack) ? score(needle, haystack) : scoreMin;
      const double s = matchScore(needle, preparedNeedle, haystack, prepare(haystack));
      EXPECT_TRUE(s == expected || (std::isnan(s) && std::isnan(expected)));
    }
  }
  EXPECT_FALSE(prepare("\U0001F468\u200D\U0001F469").decoded);
  EXPECT_TRUE(prepare("Fen\u00EAtre").decoded);
}

std::vector<std::string> corpus() {
  std::ifstream in(TAVREL_FUZZY_CORPUS);
  std::vector<std::string> titles;
  for (std::string line; std::getline(in, line);) titles.push_back(line);
  return titles;
}

// The fast paths (ASCII bytes, single code points) must reproduce the general ICU path exactly.
TEST(FzyJSPaths, FastPathsAgreeWithTheGeneralPathOnMenuTitles) {
  using fuzzytext::Path;
  const std::vector<std::string> titles = corpus();
  ASSERT_EQ(titles.size(), 10000u);
  const std::vector<std::string> needles = {"s",         "sa",  "opn", "fb",  "exp\u2026", "cafe",
                                            "caf\u00E9", "DOC", "~/d", "l.t", "gr\u00F6",  "zzz"};
  std::size_t compared = 0;
  for (const std::string& needle : needles) {
    for (std::size_t k = 0; k < titles.size(); k += 3) {
      const std::string& title = titles[k];
      SCOPED_TRACE(needle + " in " + title);
      const bool matches = detail::hasMatch(needle, title, Path::automatic);
      ASSERT_EQ(matches, detail::hasMatch(needle, title, Path::general));
      if (!matches) continue;
      ASSERT_EQ(detail::score(needle, title, Path::automatic),
                detail::score(needle, title, Path::general));
      ASSERT_EQ(detail::positions(needle, title, Path::automatic),
                detail::positions(needle, title, Path::general));
      ASSERT_EQ(matchScore(needle, prepare(needle), title, prepare(title)),
                detail::score(needle, title, Path::general));
      ++compared;
    }
  }
  EXPECT_GT(compared, 3000u);
}

}  // namespace
}  // namespace QuorKit::FzyJS
