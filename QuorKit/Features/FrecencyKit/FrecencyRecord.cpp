/*
 * Weighs visits by their age and keeps the list of visits bounded. Scoring turns the current date
 * into one cut-off per bucket, compares each visit with those dates and multiplies the mean weight
 * by the count. Adding a visit trims the list but not the count, which goes on covering visits
 * whose dates are gone.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyRecord.h"

#include <limits>

namespace QuorKit {
namespace {

using Cutoffs = std::array<FrecencyDate, frecencyBuckets.size()>;

// One date that cannot be computed discards all cut-offs, and each visit then weighs 0.
std::optional<Cutoffs> cutoffs(FrecencyDate now, const FrecencyCalendar& calendar) {
  Cutoffs result;
  for (std::size_t k = 0; k < frecencyBuckets.size(); ++k) {
    const FrecencyBucket& bucket = frecencyBuckets[k];
    const auto date = calendar.adding(bucket.unit, -bucket.amount, now);
    if (!date) return std::nullopt;
    result[k] = *date;
  }
  return result;
}

double weigh(FrecencyDate visit, const std::optional<Cutoffs>& limits) {
  if (!limits) return 0;
  // Relies on the table running from the oldest cut-off to the youngest: a visit five days old
  // passes the 90-day, month and week rows, is earlier than the 3-day date and weighs 40.
  for (std::size_t k = 0; k < frecencyBuckets.size(); ++k) {
    // Strictly earlier: a visit exactly at a cut-off belongs to the younger bucket.
    if (visit < (*limits)[k]) return frecencyBuckets[k].weight;
  }
  return frecencyRecentWeight;
}

}  // namespace

double frecencyVisitWeight(FrecencyDate visit, FrecencyDate now, const FrecencyCalendar& calendar) {
  return weigh(visit, cutoffs(now, calendar));
}

double FrecencyRecord::score(FrecencyDate now, const FrecencyCalendar& calendar) const {
  if (visits.empty()) return 0;
  // The cut-offs depend on now alone, so they are computed once for all visits.
  const auto limits = cutoffs(now, calendar);
  double sum = 0;
  for (const FrecencyDate visit : visits) sum += weigh(visit, limits);
  // With a count of 12 and ten visits whose weights add up to 500, the score is 12 * 500 / 10 =
  // 600.
  return static_cast<double>(count) * sum / static_cast<double>(visits.size());
}

void FrecencyRecord::addVisit(FrecencyDate date) {
  visits.push_back(date);
  // A decoded record can hold more visits than the limit, so a whole range is erased from the old
  // end, not just one element.
  if (visits.size() > frecencyMaxVisits) {
    visits.erase(visits.begin(), visits.end() - static_cast<std::ptrdiff_t>(frecencyMaxVisits));
  }
  if (count < std::numeric_limits<std::int64_t>::max()) ++count;
}

}  // namespace QuorKit
