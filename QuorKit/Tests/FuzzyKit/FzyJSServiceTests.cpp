#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace QuorKit {
namespace {

using Ranges = std::vector<TextRange>;
using Entry = FzyJSService::Entry;

std::vector<std::string> keyCandidates(const FzyJSService& service) {
  std::vector<std::string> result;
  for (const auto& key : service.cacheKeys()) {
    result.push_back(std::string(key.filter) + "|" + std::string(key.candidate));
  }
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
  // Planted values the scorer would never give: "fb" matches "foo-bar" at 0 and 4 with a
  // finite score, and "zz" does not match "abc" at all. Getting them back proves a hit.
  service.plantForTesting("fb", "foo-bar", Entry{42.0, std::nullopt});
  service.plantForTesting("zz", "abc", Entry{std::nullopt, Ranges{{1, 2}}});
  EXPECT_EQ(service.score("fb", "foo-bar"), 42.0);
  EXPECT_EQ(service.ranges("zz", "abc"), (Ranges{{1, 2}}));
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"fb|foo-bar", "zz|abc"}));

  // The missing half is computed, kept beside the planted one, and the pair keeps its one key.
  EXPECT_EQ(service.ranges("fb", "foo-bar"), (Ranges{{0, 1}, {4, 5}}));
  EXPECT_EQ(service.entry("fb", "foo-bar"), (Entry{42.0, Ranges{{0, 1}, {4, 5}}}));
  EXPECT_EQ(service.score("zz", "abc"), FzyJS::scoreMin);
  EXPECT_EQ(service.entry("zz", "abc"), (Entry{FzyJS::scoreMin, Ranges{{1, 2}}}));
  EXPECT_EQ(service.cacheKeys().size(), 2u);

  // An empty list of ranges is a present value: it is served, not recomputed.
  service.plantForTesting("fb", "foo-bar", Entry{42.0, Ranges{}});
  EXPECT_EQ(service.ranges("fb", "foo-bar"), Ranges{});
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

// Cleared, the service has forgotten every pair, and remembers and evicts as a new one does.
TEST(FzyJSService, ClearForgetsEveryPairAndStartsAgain) {
  FzyJSService service(2);
  service.plantForTesting("fb", "foo-bar", Entry{42.0, std::nullopt});
  service.score("a", "A");
  service.clear();
  EXPECT_TRUE(service.cacheKeys().empty());
  EXPECT_NE(service.score("fb", "foo-bar"), 42.0) << "computed again, not the planted value";
  service.score("b", "B");
  service.score("c", "C");
  EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"b|B", "c|C"}));
}

TEST(FzyJSService, EvictionSurvivesKeysThatViewTheQueue) {
  // Arguments that point into the key being evicted must be copied before its slot is reused,
  // whether the strings sit in the slot's own buffer or on the heap.
  for (const std::string candidate : {"A", "A candidate too long for a small string"}) {
    SCOPED_TRACE(candidate);
    FzyJSService service(1);
    service.score("a", candidate);
    const FzyJSService::CacheKey oldest = service.cacheKeys().front();
    service.ranges(std::string(oldest.filter) + "x", oldest.candidate);
    EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{"ax|" + candidate}));
    // Both halves viewing the slot that the new key overwrites.
    const FzyJSService::CacheKey viewed = service.cacheKeys().front();
    EXPECT_EQ(service.score(viewed.candidate, viewed.filter),
              FzyJS::hasMatch(candidate, "ax") ? FzyJS::score(candidate, "ax") : FzyJS::scoreMin);
    EXPECT_EQ(keyCandidates(service), (std::vector<std::string>{candidate + "|ax"}));
    EXPECT_TRUE(service.entry(candidate, "ax").has_value());
  }
}

// Random score and ranges calls against a plain queue-and-map model of the cache: the ring wraps
// many times and every eviction pulls keys out of the middle of the index's probe runs.
TEST(FzyJSService, MatchesAQueueModelThroughManyWrapArounds) {
  struct Model {
    std::deque<std::string> keys;
    std::map<std::string, Entry> cache;
  };
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE(limit);
    FzyJSService service(limit);
    Model model;
    std::mt19937 random(limit + 1);
    const std::vector<std::string> filters = {"", "a", "ab", "ba", "z"};
    std::vector<std::string> candidates;
    for (int k = 0; k < 40; ++k) candidates.push_back("ab" + std::to_string(k) + "ba");
    for (int step = 0; step < 3000; ++step) {
      const std::string& filter = filters[random() % filters.size()];
      const std::string& candidate = candidates[random() % candidates.size()];
      const std::string key = filter + "|" + candidate;
      const bool wantScore = random() % 3 != 0;
      auto found = model.cache.find(key);
      if (found == model.cache.end()) {
        if (model.cache.size() >= limit && !model.keys.empty()) {
          model.cache.erase(model.keys.front());
          model.keys.pop_front();
        }
        found = model.cache.emplace(key, Entry{}).first;
        model.keys.push_back(key);
      }
      if (wantScore) {
        const double s = service.score(filter, candidate);
        if (!found->second.score) {
          found->second.score = FzyJS::hasMatch(filter, candidate) ? FzyJS::score(filter, candidate)
                                                                   : FzyJS::scoreMin;
        }
        ASSERT_EQ(s, *found->second.score);
      } else {
        const Ranges r = service.ranges(filter, candidate);
        if (!found->second.ranges) found->second.ranges = r;
        ASSERT_EQ(r, *found->second.ranges);
      }
      ASSERT_EQ(keyCandidates(service),
                std::vector<std::string>(model.keys.begin(), model.keys.end()))
          << "step " << step;
    }
    for (const std::string& filter : filters) {
      for (const std::string& candidate : candidates) {
        const auto found = model.cache.find(filter + "|" + candidate);
        const std::optional<Entry> expected =
            found == model.cache.end() ? std::nullopt : std::optional<Entry>(found->second);
        EXPECT_EQ(service.entry(filter, candidate), expected) << filter << "|" << candidate;
      }
    }
  }
}

TEST(FzyJSService, KeepsTheNewestPairsAfterTheIndexGrows) {
  // More pairs than the index is first sized for, then enough to wrap the ring once more.
  const std::size_t limit = 70000;
  FzyJSService service(limit);
  std::vector<std::string> candidates;
  for (std::size_t k = 0; k < limit + 10000; ++k) candidates.push_back(std::to_string(k));
  for (const std::string& candidate : candidates) service.score("x", candidate);
  const std::vector<FzyJSService::CacheKey> keys = service.cacheKeys();
  ASSERT_EQ(keys.size(), limit);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(keys[k].candidate, candidates[k + 10000]) << k;
  }
  EXPECT_FALSE(service.entry("x", candidates[9999]).has_value());
  for (std::size_t k = 10000; k < candidates.size(); ++k) {
    ASSERT_EQ(service.entry("x", candidates[k]), (Entry{FzyJS::scoreMin, std::nullopt})) << k;
  }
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
