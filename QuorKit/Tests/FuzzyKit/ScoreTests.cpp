#include "QuorKit/Features/FuzzyKit/Score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace QuorKit {
namespace {

using Ranges = std::vector<TextRange>;

TEST(WordBoundaryScore, RanksAndRanges) {
  struct Case {
    std::string needle;
    std::string haystack;
    double rank;
    Ranges ranges;
  };
  const std::vector<Case> cases = {
      {"", "anything", 1, {}},
      {"xyz", "Show All", 0, {}},
      {"abc", "abc", 1, {{0, 3}}},
      {"e\u0301", "\u00E9", 1, {{0, 1}}},  // canonically equal
      {"gp", "git push", 31.0 / 32.0, {{0, 1}, {4, 5}}},
      {"sa", "Show All", 31.0 / 32.0, {{0, 1}, {5, 6}}},
      // D = 13, t = 2 of 3, two ranges: 1/52 + 6/13 + 1/26 + (3/8)/104.
      {"sal", "Show All", 1.0 / 52 + (6.0 / 13 + 1.0 / 26) + (3.0 / 8) / 104, {{0, 1}, {5, 7}}},
      // No word start for "o": D = 7, t = 1, I = 2, first range at 2 of 11.
      {"ow",
       "Show Window",
       0.5 / 28 + (2.0 / 7 + (9.0 / 11) / 14) + (2.0 / 11) / 56,
       {{2, 3}, {5, 6}}},
      {"ca",
       "Copy as Path",
       (2.0 / 3) / 28 + (6.0 / 7 + 1.0 / 14) + (2.0 / 12) / 56,
       {{0, 1}, {5, 6}}},
      // An accented capital is a boundary (uppercase) and makes the next ASCII letter one too
      // (F = 4); ranges count characters, not bytes.
      {"\u00E9o",
       "x \u00C9tat o",
       0.5 / 28 + (6.0 / 7 + (6.0 / 8) / 14) + (2.0 / 8) / 56,
       {{2, 3}, {7, 8}}},
      // Without any boundary the covered share is 0: 3/7 + (2/4)/14 + (2/4)/56.
      {"bc", "'abc", 3.0 / 7 + 0.5 / 14 + 0.5 / 56, {{2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.haystack);
    const Score score(c.needle, c.haystack);
    EXPECT_NEAR(score.rank, c.rank, 1e-12);
    EXPECT_EQ(score.ranges, c.ranges);
  }
}

TEST(WordBoundaryScore, LongInputsGetTheByteRatio) {
  const Score score(std::string(81, 'a'), std::string(100, 'a'));
  EXPECT_DOUBLE_EQ(score.rank, 0.81);
  EXPECT_TRUE(score.ranges.empty());
  // 80 x 100 = 8000 is below the cut and takes the full routine.
  EXPECT_FALSE(Score(std::string(80, 'a'), std::string(100, 'a')).ranges.empty());
}

TEST(WordBoundaryScore, AHaystackWithoutBoundariesStillRanks) {
  // No boundary flag at all: the covered share is 0, not 0 / 0.
  const Score score("bc", "'abc");
  EXPECT_FALSE(std::isnan(score.rank));
  EXPECT_GT(score.rank, 0);
  EXPECT_LT(score.rank, 1);
  std::vector<Score> sorted = {Score("bc", "'abc"), Score("ab", "ab c"), Score("x", "y")};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.front().rank, 0);
}

TEST(WordBoundaryScore, DirectCallsWithANeedleNotContained) {
  // The routine's scan for the next character would start past the end of the haystack.
  for (const auto& [needle, haystack] : std::vector<std::pair<std::string, std::string>>{
           {"ba", "ab"}, {"abz", "ab"}, {"zzzz", "z"}, {"a", ""}}) {
    const Score score = wordBoundaryRank(needle, haystack);
    EXPECT_EQ(score.rank, 0) << needle << " in " << haystack;
    EXPECT_TRUE(score.ranges.empty());
  }
}

TEST(WordBoundaryScore, ContainsInOrderByCanonicalEquivalence) {
  EXPECT_TRUE(containsInOrder("cafe\u0301", "\u00E9"));
  EXPECT_FALSE(containsInOrder("cafe\u0301", "e"));
  EXPECT_FALSE(containsInOrder("ab", "ba"));
  EXPECT_TRUE(containsInOrder("ab", ""));
}

TEST(WordBoundaryScore, ComparesByRankAlone) {
  EXPECT_EQ(Score(0.5, {{0, 1}}), Score(0.5, {}));
  EXPECT_LT(Score(0.25, {}), Score(0.5, {}));
}

}  // namespace
}  // namespace QuorKit
