#pragma once

// Frecency: how often and how lately an item was chosen. A record keeps the last ten visits and
// the number of all visits; a collection maps identifiers to records.

#include "QuorKit/Features/FrecencyKit/FrecencyCalendar.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace QuorKit {

// A visit older than the cut-off `amount` `unit`s before now weighs `weight`; the rows are tested
// from the top, and a visit younger than every cut-off weighs frecencyRecentWeight.
struct FrecencyBucket {
  FrecencyCalendar::Unit unit;
  int amount;
  double weight;
};

// clang-format off
inline constexpr std::array<FrecencyBucket, 6> frecencyBuckets = {{
    {FrecencyCalendar::Unit::day,        90,  0},
    {FrecencyCalendar::Unit::month,       1, 10},
    {FrecencyCalendar::Unit::weekOfYear,  1, 20},
    {FrecencyCalendar::Unit::day,         3, 40},
    {FrecencyCalendar::Unit::day,         1, 60},
    {FrecencyCalendar::Unit::hour,        4, 80},
}};
inline constexpr double      frecencyRecentWeight = 100;
inline constexpr std::size_t frecencyMaxVisits    = 10;
// clang-format on

// The weight of one visit at `now`; 0 when the calendar cannot compute a cut-off.
double frecencyVisitWeight(FrecencyDate visit, FrecencyDate now, const FrecencyCalendar& calendar);

struct FrecencyRecord {
  std::vector<FrecencyDate> visits;  // oldest first; at most frecencyMaxVisits after an add
  std::int64_t count = 0;            // every visit ever recorded

  // count times the mean weight of the kept visits. A record without visits (only a damaged or
  // hand-made file has one) scores 0: 0 / 0 would not sort.
  double score(FrecencyDate now, const FrecencyCalendar& calendar) const;
  // Appends a visit, keeping the newest ten. The count stops at its largest value.
  void addVisit(FrecencyDate date);

  bool operator==(const FrecencyRecord&) const = default;
};

template <class Id, class Hash = std::hash<Id>>
struct FrecencyCollection {
  std::unordered_map<Id, FrecencyRecord, Hash> items;

  void add(const Id& id, FrecencyDate date) { items[id].addVisit(date); }

  double score(const Id& id, FrecencyDate now, const FrecencyCalendar& calendar) const {
    const auto it = items.find(id);
    return it == items.end() ? 0 : it->second.score(now, calendar);
  }
  // At the current date, in the user's calendar.
  double score(const Id& id) const {
    const auto it = items.find(id);
    if (it == items.end()) return 0;
    return it->second.score(FrecencyDate::now(), FrecencyCalendar::current());
  }

  bool operator==(const FrecencyCollection&) const = default;
};

}  // namespace QuorKit
