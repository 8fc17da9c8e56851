#pragma once

#include "QuorKit/Features/FuzzyKit/TextRange.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorKit {

// Remembers the fzy score and match ranges per (filter, candidate) pair, evicting the pair inserted
// first once `cacheLimit` pairs are held. No lock: the shared instance is used on the main thread
// only (see FzyJSClient).
//
// A new query misses on every row and, once the cache is full, evicts one pair per row, so the
// structure is built for churn: pairs live in a ring of slots in insertion order (the eviction
// queue), found through a flat open-addressing index of slot numbers; a slot's key buffer is
// reused by the pair that replaces it.
class FzyJSService final {
 public:
  // Keys compare byte for byte. Canonically equivalent but differently encoded candidates get
  // entries of their own: their ranges are byte offsets and differ between the encodings.
  // The views point into the service's copy and stay valid until the next score or ranges call.
  struct CacheKey {
    std::string_view filter;
    std::string_view candidate;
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

  // Forgets every pair and gives back the memory that held them.
  void clear();

  // Oldest first.
  std::vector<CacheKey> cacheKeys() const;
  std::size_t cacheLimit() const { return cacheLimit_; }
  std::optional<Entry> entry(std::string_view filter, std::string_view candidate) const;
  // Test hook: stores `entry` for the pair as if it had been computed (a new pair is inserted as
  // a miss would be, an existing one keeps its place), so that a test can tell a cache hit from
  // a recomputation by planting a value the scorer would never give.
  void plantForTesting(std::string_view filter, std::string_view candidate, Entry entry);

 private:
  struct Slot {
    std::string key;  // the filter's bytes, then the candidate's
    std::size_t filterSize = 0;
    std::size_t hash = 0;
    Entry entry;
  };
  // `slot` is the slot's number plus one, 0 for a free cell; `hash` is the low half of the key's
  // hash, enough to place the cell and to skip most other keys without reading their slot.
  struct Cell {
    uint32_t slot = 0;
    uint32_t hash = 0;
  };

  static std::size_t hashOf(std::string_view filter, std::string_view candidate);
  Slot* find(std::string_view filter, std::string_view candidate, std::size_t hash);
  const Slot* find(std::string_view filter, std::string_view candidate, std::size_t hash) const;
  // Stores a new key with `entry`, evicting the oldest key when the ring is full.
  void insert(std::string_view filter, std::string_view candidate, std::size_t hash, Entry entry);
  void indexSlot(uint32_t slot, std::size_t hash);
  void unindexSlot(uint32_t slot, std::size_t hash);
  void growIndex();

  std::size_t cacheLimit_;
  std::size_t capacity_;     // slots in the ring: the limit, but at least 1 (see the constructor)
  std::vector<Slot> slots_;  // grows to capacity_, then is overwritten in ring order
  std::size_t oldest_ = 0;   // the slot evicted next once the ring is full
  std::vector<Cell> index_;  // a power of two in size, at most half full, linear probing
  std::string scratch_;      // the next key, assembled before anything it may view is touched
};

}  // namespace QuorKit
