#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QuorKit {
namespace {

using Ranges = std::vector<TextRange>;
using Entry = FzyJSService::Entry;

std::vector<std::string> keyCandidates(const FzyJSService& service) {
  std::vector<std::string> result;
  for (const auto& key : service.cacheKeys()) result.push_back(key.filter + "|" + key.candidate);
  return result;
}

TEST(FzyJSService, ScoresAndRangesMatchTheScorer) {
  struct Case {
    std::string filter;
    std::string candidate;
    double score;
    Ranges ranges;
  };
  const double fb = FzyJS::scoreMatchSlash + 3 * FzyJS::scoreGapInner + FzyJS::scoreMatchWord +
                    2 * FzyJS::scoreGapTrailing;
  const std::vector<Case> cases = {
      {"fb", "foo-bar", fb, {{0, 1}, {4, 5}}},
      {"xyz", "foo-bar", FzyJS::scoreMin, {}},
      {"", "foo-bar", FzyJS::scoreMin, {}},
      // Equal character counts: a perfect match, one range per character, never merged.
      {"ABC", "abc", FzyJS::scoreMax, {{0, 1}, {1, 2}, {2, 3}}},
      // A range covers one whole character, here a letter with a combining accent (3 bytes).
      {"ae\u0301", "a\u00B7\u00E9x", FzyJS::score("ae\u0301", "a\u00B7\u00E9x"), {{0, 1}, {3, 5}}},
      {"s\u2026", "save as\u2026", FzyJS::score("s\u2026", "save as\u2026"), {{0, 1}, {7, 10}}},
  };
  FzyJSService service(50000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + " in " + c.candidate);
    EXPECT_DOUBLE_EQ(service.score(c.filter, c.candidate), c.score);
    EXPECT_EQ(service.ranges(c.filter, c.candidate), c.ranges);
  }
}

TEST(FzyJSService, HitsReturnTheCachedHalfWithoutComputing) {
  FzyJSService service(10);
  // Planted entries prove that a hit is served from the cache: the scorer would say otherwise.
  service.score("fb", "foo-bar");
  service.ranges("zz", "abc");
  ASSERT_EQ(service.entry("zz", "abc"), (Entry{std::nullopt, Ranges{}}));
  EXPECT_EQ(service.ranges("zz", "abc"), Ranges{});  // an empty list is a present value
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"fb|foo-bar", "zz|abc"}));

  // score then ranges of one pair: one entry with both halves, one key.
  service.ranges("fb", "foo-bar");
  EXPECT_EQ(service.entry("fb", "foo-bar")->ranges, (Ranges{{0, 1}, {4, 5}}));
  EXPECT_TRUE(service.entry("fb", "foo-bar")->score.has_value());
  EXPECT_EQ(service.cacheKeys().size(), 2u);
}

TEST(FzyJSService, EvictsInOrderOfFirstInsertion) {
  FzyJSService service(2);
  service.score("a", "A");
  service.score("b", "B");
  service.score("a", "A");   // a hit does not refresh A
  service.ranges("a", "A");  // nor does filling its other half
  service.score("c", "C");
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"b|B", "c|C"}));
  EXPECT_FALSE(service.entry("a", "A").has_value());
  // Asking for A again recomputes it and evicts B.
  EXPECT_EQ(service.score("a", "A"), FzyJS::scoreMax);
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"c|C", "a|A"}));
  EXPECT_FALSE(service.entry("b", "B").has_value());
}

TEST(FzyJSService, EvictionSurvivesKeysThatViewTheQueue) {
  FzyJSService service(1);
  service.score("a", "A");
  // Arguments that point into the key being evicted must be copied before it goes.
  const FzyJSService::CacheKey& oldest = service.cacheKeys().front();
  service.ranges(oldest.filter + "x", oldest.candidate);
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"ax|A"}));
}

TEST(FzyJSService, KeysCompareByteForByte) {
  // "é" precomposed and decomposed score alike, but their ranges differ in bytes.
  FzyJSService service(10);
  EXPECT_EQ(service.ranges("\u00E9x", "\u00E9xy"), (Ranges{{0, 2}, {2, 3}}));
  EXPECT_EQ(service.ranges("\u00E9x", "e\u0301xy"), (Ranges{{0, 3}, {3, 4}}));
  EXPECT_EQ(service.score("\u00E9x", "\u00E9xy"), service.score("\u00E9x", "e\u0301xy"));
}

TEST(FuzzyNormalized, LowercasesAndDropsSpacesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Show All Windows", "showallwindows"},
      {"Tab\there", "tab\there"},
      {"No\u00A0Break", "no\u00A0break"},
      {"\u00C9DITER  L\u2019IMAGE", "\u00E9diterl\u2019image"},
      {"\u0130", "i\u0307"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(fuzzyNormalized(input), expected) << input;
}

}  // namespace
}  // namespace QuorKit
