#pragma once

// A second scorer, independent of fzy, that favours matches at the starts of words. Nothing in the
// application's search path uses it; it is part of the library's interface.

#include "QuorKit/Features/FuzzyKit/TextRange.h"

#include <compare>
#include <string_view>
#include <vector>

namespace QuorKit {

struct Score {
  // 1 for an exact or empty-needle match, 0 for no match, otherwise below 1; higher is better.
  double rank = 0;
  // Runs of matched haystack characters (user-perceived characters, from 0), in increasing order.
  std::vector<TextRange> ranges;

  Score() = default;
  Score(double rank, std::vector<TextRange> ranges) : rank(rank), ranges(std::move(ranges)) {}
  Score(std::string_view needle, std::string_view haystack);

  // Scores compare by rank alone.
  friend bool operator==(const Score& a, const Score& b) { return a.rank == b.rank; }
  friend std::partial_ordering operator<=>(const Score& a, const Score& b) {
    return a.rank <=> b.rank;
  }
};

// The needle's characters occur in the haystack in order, compared by canonical equivalence.
bool containsInOrder(std::string_view haystack, std::string_view needle);

// The word-boundary rank of a needle that is an in-order subsequence of the haystack ignoring case.
// A needle that is not gives rank 0 and no ranges.
Score wordBoundaryRank(std::string_view needle, std::string_view haystack);

}  // namespace QuorKit
