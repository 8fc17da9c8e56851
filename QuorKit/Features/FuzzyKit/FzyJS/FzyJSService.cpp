#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/Internal/FuzzyText.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace QuorKit {
namespace {

std::vector<TextRange> matchRanges(std::string_view filter, std::string_view candidate) {
  std::vector<TextRange> result;
  if (!FzyJS::hasMatch(filter, candidate)) return result;
  const std::vector<std::size_t> starts = FzyJS::positions(filter, candidate);
  result.reserve(starts.size());
  if (fuzzytext::isPlainAscii(candidate)) {
    for (const std::size_t p : starts) result.push_back({p, p + 1});
    return result;
  }
  fuzzytext::Interner interner;
  const std::vector<uint32_t> offsets = fuzzytext::characters(candidate, interner).offsets;
  for (const std::size_t p : starts) {
    const auto next = std::upper_bound(offsets.begin(), offsets.end(), p);
    result.push_back({p, next == offsets.end() ? candidate.size() : *next});
  }
  return result;
}

}  // namespace

std::size_t FzyJSService::KeyHash::operator()(const KeyView& key) const {
  const std::size_t a = std::hash<std::string_view>{}(key.filter);
  const std::size_t b = std::hash<std::string_view>{}(key.candidate);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

FzyJSService::FzyJSService(std::size_t cacheLimit) : cacheLimit_(cacheLimit) {}

std::optional<FzyJSService::Entry> FzyJSService::entry(std::string_view filter,
                                                       std::string_view candidate) const {
  const auto it = cache_.find({filter, candidate});
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

FzyJSService::Entry& FzyJSService::insert(std::string_view filter, std::string_view candidate) {
  // Copied before evicting: the views may point into the key that is about to go.
  CacheKey key{std::string(filter), std::string(candidate)};
  if (cache_.size() >= cacheLimit_ && !cacheKeys_.empty()) {
    const CacheKey& oldest = cacheKeys_.front();
    cache_.erase(cache_.find({oldest.filter, oldest.candidate}));
    cacheKeys_.pop_front();
  }
  const CacheKey& stored = cacheKeys_.emplace_back(std::move(key));
  return cache_[{stored.filter, stored.candidate}];
}

double FzyJSService::score(std::string_view filter, std::string_view candidate) {
  const auto it = cache_.find({filter, candidate});
  if (it != cache_.end() && it->second.score) return *it->second.score;
  const double s = FzyJS::hasMatch(filter, candidate) ? FzyJS::score(filter, candidate)
                                                      : FzyJS::scoreMin;
  // Filling the missing half of an entry does not move its key in the eviction queue.
  Entry& entry = it != cache_.end() ? it->second : insert(filter, candidate);
  entry.score = s;
  return s;
}

std::vector<TextRange> FzyJSService::ranges(std::string_view filter, std::string_view candidate) {
  const auto it = cache_.find({filter, candidate});
  if (it != cache_.end() && it->second.ranges) return *it->second.ranges;
  std::vector<TextRange> r = matchRanges(filter, candidate);
  Entry& entry = it != cache_.end() ? it->second : insert(filter, candidate);
  entry.ranges = r;
  return r;
}

}  // namespace QuorKit
