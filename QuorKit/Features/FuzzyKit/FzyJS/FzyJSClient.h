#pragma once

#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/TextRange.h"

#include "Platform/Dependencies/Unimplemented.h"

#include <functional>
#include <string_view>
#include <vector>

namespace QuorKit {

// Fuzzy scores and match ranges through one process-wide FzyJSService (50000 pairs). Filters and
// candidates are expected in fuzzyNormalized form; ranges are byte ranges of the candidate.
struct FzyJSClient {
  std::function<double(std::string_view filter, std::string_view candidate)> score =
      platform::unimplemented<double(std::string_view, std::string_view)>("FzyJSClient.score", 0.0);
  // The same score, not remembered, from the texts and their prepared forms (FzyJS::prepare): a
  // ranking of a whole menu scores each title once a query, and remembering the pairs would cost
  // as much again and push out every other pair.
  using ScoreOnce = double(std::string_view filter, const FzyJS::Prepared& preparedFilter,
                           std::string_view candidate, const FzyJS::Prepared& preparedCandidate);
  std::function<ScoreOnce> scoreOnce =
      platform::unimplemented<ScoreOnce>("FzyJSClient.scoreOnce", 0.0);
  std::function<std::vector<TextRange>(std::string_view filter, std::string_view candidate)>
      ranges = platform::unimplemented<std::vector<TextRange>(std::string_view, std::string_view)>(
          "FzyJSClient.ranges");
  // Forgets the remembered pairs: their candidates are a whole menu's titles, held until other
  // queries push them out.
  std::function<void()> clearCache = platform::unimplemented<void()>("FzyJSClient.clearCache");

  static FzyJSClient liveValue();
  static FzyJSClient testValue() { return FzyJSClient{}; }
  static FzyJSClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "fzyJS";
};

}  // namespace QuorKit
