#pragma once

#include "QuorKit/Features/FuzzyKit/TextRange.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
  // Views into the strings of `cacheKeys_`, whose elements never move, with their hash, computed
  // once per call. A new entry is inserted under the caller's strings and then re-pointed at the
  // stored copy: same bytes and hash, so the table's order is untouched (hence `mutable`).
  struct KeyView {
    mutable std::string_view filter;
    mutable std::string_view candidate;
    std::size_t hash;
    KeyView(std::string_view f, std::string_view c);
    KeyView(std::string_view f, std::string_view c, std::size_t h)
        : filter(f), candidate(c), hash(h) {}
    bool operator==(const KeyView& other) const {
      return hash == other.hash && filter == other.filter && candidate == other.candidate;
    }
  };
  struct KeyHash {
    std::size_t operator()(const KeyView& key) const { return key.hash; }
  };
  using Cache = std::unordered_map<KeyView, Entry, KeyHash>;

  // Keeps a new entry: stores its strings, queues its key and evicts the oldest when full.
  void keep(Cache::iterator entry);

  std::deque<CacheKey> cacheKeys_;
  std::deque<std::size_t> cacheHashes_;  // the hash of each key of cacheKeys_
  std::size_t cacheLimit_;
  Cache cache_;
};

}  // namespace QuorKit
