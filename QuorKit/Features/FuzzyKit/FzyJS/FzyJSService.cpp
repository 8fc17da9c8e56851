#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include "Platform/Foundation/Hashing.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/Internal/FuzzyText.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace QuorKit {
namespace {

// The index names slots in 32 bits and places cells by the low 32 bits of a hash. A limit this
// large could not be held in memory anyway.
constexpr std::size_t kMaxSlots = (std::size_t{1} << 31) - 1;
// The index a service starts with, and has again once cleared. It grows with the pairs held: the
// panel's highlights hold a screenful of pairs, and an index sized for the limit up front (a
// mebibyte for 50,000 pairs, every page of it written) made the first highlight wait for it and
// stayed resident after each clear.
constexpr std::size_t kFirstIndexCells = 64;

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

FzyJSService::FzyJSService(std::size_t cacheLimit)
    : cacheLimit_(cacheLimit),
      // Eviction needs a key to evict, so even a limit of 0 keeps the last pair.
      capacity_(std::min(std::max<std::size_t>(cacheLimit, 1), kMaxSlots)),
      index_(kFirstIndexCells) {}

void FzyJSService::clear() {
  std::vector<Slot>().swap(slots_);
  std::string().swap(scratch_);
  oldest_ = 0;
  std::vector<Cell>(kFirstIndexCells).swap(index_);
}

std::size_t FzyJSService::hashOf(std::string_view filter, std::string_view candidate) {
  std::size_t seed = std::hash<std::string_view>{}(filter);
  platform::hashCombine(seed, candidate);
  return seed;
}

const FzyJSService::Slot* FzyJSService::find(std::string_view filter, std::string_view candidate,
                                             std::size_t hash) const {
  const std::size_t mask = index_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Cell cell = index_[i];
    if (cell.slot == 0) return nullptr;
    if (cell.hash != tag) continue;
    const Slot& slot = slots_[cell.slot - 1];
    const std::string_view key = slot.key;
    if (slot.hash == hash && slot.filterSize == filter.size() &&
        key.size() == filter.size() + candidate.size() && key.starts_with(filter) &&
        key.ends_with(candidate)) {
      return &slot;
    }
  }
}

FzyJSService::Slot* FzyJSService::find(std::string_view filter, std::string_view candidate,
                                       std::size_t hash) {
  return const_cast<Slot*>(std::as_const(*this).find(filter, candidate, hash));
}

void FzyJSService::indexSlot(uint32_t slot, std::size_t hash) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = hash & mask;
  while (index_[i].slot != 0) i = (i + 1) & mask;
  index_[i] = Cell{slot + 1, static_cast<uint32_t>(hash)};
}

void FzyJSService::unindexSlot(uint32_t slot, std::size_t hash) {
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = hash & mask;
  while (index_[hole].slot != slot + 1) hole = (hole + 1) & mask;
  // Backward shift: pull each later cell of the run into the hole unless that would put it
  // before its home, so that probing never needs tombstones.
  for (std::size_t j = (hole + 1) & mask; index_[j].slot != 0; j = (j + 1) & mask) {
    const std::size_t home = index_[j].hash & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      index_[hole] = index_[j];
      hole = j;
    }
  }
  index_[hole] = Cell{};
}

void FzyJSService::growIndex() {
  std::vector<Cell> bigger(index_.size() * 2);
  index_.swap(bigger);
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    indexSlot(static_cast<uint32_t>(k), slots_[k].hash);
  }
}

void FzyJSService::insert(std::string_view filter, std::string_view candidate, std::size_t hash,
                          Entry entry) {
  // The arguments may view a slot's key, which eviction overwrites and a growing ring moves.
  scratch_.assign(filter);
  scratch_.append(candidate);
  if (slots_.size() < capacity_) {
    if (2 * (slots_.size() + 1) > index_.size()) growIndex();
    slots_.push_back(Slot{scratch_, filter.size(), hash, std::move(entry)});
    indexSlot(static_cast<uint32_t>(slots_.size() - 1), hash);
    return;
  }
  const std::size_t number = oldest_;
  Slot& slot = slots_[number];
  // Allocates, if at all, before the oldest key is dropped. The key is copied rather than swapped
  // in, so that each slot keeps a buffer sized for the keys it has held and a full ring stops
  // allocating.
  slot.key.reserve(scratch_.size());
  unindexSlot(static_cast<uint32_t>(number), slot.hash);
  oldest_ = oldest_ + 1 == capacity_ ? 0 : oldest_ + 1;
  slot.key.assign(scratch_);
  slot.filterSize = filter.size();
  slot.hash = hash;
  slot.entry = std::move(entry);
  indexSlot(static_cast<uint32_t>(number), hash);
}

void FzyJSService::plantForTesting(std::string_view filter, std::string_view candidate,
                                   Entry entry) {
  const std::size_t hash = hashOf(filter, candidate);
  if (Slot* slot = find(filter, candidate, hash)) {
    slot->entry = std::move(entry);
  } else {
    insert(filter, candidate, hash, std::move(entry));
  }
}

std::vector<FzyJSService::CacheKey> FzyJSService::cacheKeys() const {
  std::vector<CacheKey> keys;
  keys.reserve(slots_.size());
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    const Slot& slot = slots_[(oldest_ + k) % slots_.size()];
    const std::string_view key = slot.key;
    keys.push_back({key.substr(0, slot.filterSize), key.substr(slot.filterSize)});
  }
  return keys;
}

std::optional<FzyJSService::Entry> FzyJSService::entry(std::string_view filter,
                                                       std::string_view candidate) const {
  const Slot* slot = find(filter, candidate, hashOf(filter, candidate));
  if (slot == nullptr) return std::nullopt;
  return slot->entry;
}

double FzyJSService::score(std::string_view filter, std::string_view candidate) {
  const std::size_t hash = hashOf(filter, candidate);
  Slot* slot = find(filter, candidate, hash);
  if (slot != nullptr && slot->entry.score) return *slot->entry.score;
  double s = FzyJS::scoreMin;
  if (FzyJS::hasMatch(filter, candidate)) s = FzyJS::score(filter, candidate);
  // Filling the missing half of an entry does not move its key in the eviction queue.
  if (slot != nullptr) {
    slot->entry.score = s;
  } else {
    insert(filter, candidate, hash, Entry{s, std::nullopt});
  }
  return s;
}

std::vector<TextRange> FzyJSService::ranges(std::string_view filter, std::string_view candidate) {
  const std::size_t hash = hashOf(filter, candidate);
  Slot* slot = find(filter, candidate, hash);
  if (slot != nullptr && slot->entry.ranges) return *slot->entry.ranges;
  std::vector<TextRange> r = matchRanges(filter, candidate);
  if (slot != nullptr) {
    slot->entry.ranges = r;
  } else {
    insert(filter, candidate, hash, Entry{std::nullopt, r});
  }
  return r;
}

}  // namespace QuorKit
