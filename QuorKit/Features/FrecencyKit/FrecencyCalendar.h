#pragma once

#include <chrono>
#include <compare>
#include <memory>
#include <optional>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace QuorKit {

// A point in time as the frecency file stores it: seconds since 1 January 2001 00:00:00 UTC,
// with the fraction.
struct FrecencyDate {
  double secondsSinceReferenceDate = 0;

  static FrecencyDate from(std::chrono::system_clock::time_point time);
  static FrecencyDate now();
  std::chrono::system_clock::time_point timePoint() const;

  friend auto operator<=>(const FrecencyDate&, const FrecencyDate&) = default;
};

// Gregorian date arithmetic in one time zone: days, weeks and months step over daylight-saving
// changes by wall-clock time (a day can be 23 or 25 hours), hours by elapsed time.
class FrecencyCalendar final {
 public:
  enum class Unit { hour, day, weekOfYear, month };

  // The user's calendar: the time zone of the TZ variable or of the system.
  static FrecencyCalendar current();
  // An Olson time zone ("Europe/Berlin"); an unknown name gives UTC, as ICU does.
  explicit FrecencyCalendar(const std::string& timeZoneId);

  // `date` moved by `amount` units, or nothing when the calendar cannot represent the result.
  std::optional<FrecencyDate> adding(Unit unit, int amount, FrecencyDate date) const;

 private:
  explicit FrecencyCalendar(std::shared_ptr<const icu::Calendar> prototype);
  std::shared_ptr<const icu::Calendar> prototype_;
};

}  // namespace QuorKit
