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

FzyJSService::KeyView::KeyView(std::string_view f, std::string_view c) : filter(f), candidate(c) {
  const std::size_t a = std::hash<std::string_view>{}(f);
  const std::size_t b = std::hash<std::string_view>{}(c);
  hash = a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

FzyJSService::FzyJSService(std::size_t cacheLimit) : cacheLimit_(cacheLimit) {
  cache_.reserve(std::min<std::size_t>(cacheLimit, 65536));
}

std::optional<FzyJSService::Entry> FzyJSService::entry(std::string_view filter,
                                                       std::string_view candidate) const {
  const auto it = cache_.find(KeyView(filter, candidate));
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void FzyJSService::keep(Cache::iterator entry) {
  const CacheKey& kept = cacheKeys_.emplace_back(
      CacheKey{std::string(entry->first.filter), std::string(entry->first.candidate)});
  entry->first.filter = kept.filter;
  entry->first.candidate = kept.candidate;
  cacheHashes_.push_back(entry->first.hash);
  // The new entry was added before evicting, so the table holds one more than it did.
  if (cache_.size() > cacheLimit_ && cacheKeys_.size() > 1) {
    const CacheKey& oldest = cacheKeys_.front();
    cache_.erase(KeyView(oldest.filter, oldest.candidate, cacheHashes_.front()));
    cacheKeys_.pop_front();
    cacheHashes_.pop_front();
  }
}

double FzyJSService::score(std::string_view filter, std::string_view candidate) {
  const auto [it, added] = cache_.try_emplace(KeyView(filter, candidate));
  if (!added && it->second.score) return *it->second.score;
  double s = FzyJS::scoreMin;
  try {
    if (FzyJS::hasMatch(filter, candidate)) s = FzyJS::score(filter, candidate);
  } catch (...) {
    if (added) cache_.erase(it);  // its key still views the caller's strings
    throw;
  }
  it->second.score = s;
  // Filling the missing half of an entry does not move its key in the eviction queue.
  if (added) keep(it);
  return s;
}

std::vector<TextRange> FzyJSService::ranges(std::string_view filter, std::string_view candidate) {
  const auto [it, added] = cache_.try_emplace(KeyView(filter, candidate));
  if (!added && it->second.ranges) return *it->second.ranges;
  std::vector<TextRange> r;
  try {
    r = matchRanges(filter, candidate);
  } catch (...) {
    if (added) cache_.erase(it);
    throw;
  }
  it->second.ranges = r;
  if (added) keep(it);
  return r;
}

}  // namespace QuorKit
