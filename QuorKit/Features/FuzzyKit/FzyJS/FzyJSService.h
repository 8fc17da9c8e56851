#pragma once

#include "QuorKit/Features/FuzzyKit/TextRange.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QuorKit {

// Remembers the fzy score and match ranges per (filter, candidate) pair, evicting the pair inserted
// first once `cacheLimit` pairs are held. No lock: the shared instance is used on the main thread
// only (see FzyJSClient).
class FzyJSService final {
 public:
  // Keys compare byte for byte. Canonically equivalent but differently encoded candidates get
  // entries of their own: their ranges are byte offsets and differ between the encodings.
  struct CacheKey {
    std::string filter;
    std::string candidate;
    bool operator==(const CacheKey&) const = default;
  };

  // Score and ranges are computed and cached independently; an empty list of ranges is present.
  struct Entry {
    std::optional<double> score;
    std::optional<std::vector<TextRange>> ranges;
    bool operator==(const Entry&) const = default;
  };

  explicit FzyJSService(std::size_t cacheLimit);
  FzyJSService(const FzyJSService&) = delete;
  FzyJSService& operator=(const FzyJSService&) = delete;

  // The fzy score, or FzyJS::scoreMin when the filter does not match.
  double score(std::string_view filter, std::string_view candidate);
  // One range of candidate bytes per matched character, in filter order; empty without a match.
  std::vector<TextRange> ranges(std::string_view filter, std::string_view candidate);

  // Oldest first.
  const std::deque<CacheKey>& cacheKeys() const { return cacheKeys_; }
  std::size_t cacheLimit() const { return cacheLimit_; }
  std::optional<Entry> entry(std::string_view filter, std::string_view candidate) const;

 private:
  // Views into the strings of `cacheKeys_`, whose elements never move.
  struct KeyView {
    std::string_view filter;
    std::string_view candidate;
    bool operator==(const KeyView&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const KeyView& key) const;
  };

  Entry& insert(std::string_view filter, std::string_view candidate);

  std::deque<CacheKey> cacheKeys_;
  std::size_t cacheLimit_;
  std::unordered_map<KeyView, Entry, KeyHash> cache_;
};

}  // namespace QuorKit
