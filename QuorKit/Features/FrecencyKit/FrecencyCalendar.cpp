#include "QuorKit/Features/FrecencyKit/FrecencyCalendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace QuorKit {
namespace {

using namespace std::chrono;

// 1 January 2001 00:00:00 UTC.
constexpr sys_seconds kReferenceDate = sys_days{year{2001} / January / 1};
// Seconds from the Unix epoch to the reference date.
constexpr double kReferenceOffset = 978307200.0;
// Beyond about 5.8 million years ICU's calendar clamps instead of failing.
constexpr double kLargestMillis = 1.8e17;

std::shared_ptr<const icu::Calendar> makeCalendar(icu::TimeZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  // Gregorian whatever the locale: the buckets are defined in Gregorian units.
  auto calendar = std::make_shared<icu::GregorianCalendar>(zone, icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

}  // namespace

FrecencyDate FrecencyDate::from(system_clock::time_point time) {
  return {duration<double>(time - kReferenceDate).count()};
}

FrecencyDate FrecencyDate::now() {
  return from(system_clock::now());
}

system_clock::time_point FrecencyDate::timePoint() const {
  return kReferenceDate +
         duration_cast<system_clock::duration>(duration<double>(secondsSinceReferenceDate));
}

FrecencyCalendar::FrecencyCalendar(std::shared_ptr<const icu::Calendar> prototype)
    : prototype_(std::move(prototype)) {}

FrecencyCalendar::FrecencyCalendar(const std::string& timeZoneId)
    : prototype_(
          makeCalendar(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)))) {}

FrecencyCalendar FrecencyCalendar::current() {
  // Detecting the host zone reads the system's files, so the result is kept until TZ changes.
  static std::mutex mutex;
  static std::string lastTZ;
  static bool known = false;
  static std::shared_ptr<const icu::Calendar> cached;
  const char* tz = std::getenv("TZ");
  const std::string tzValue = tz ? std::string("=") + tz : std::string();
  std::lock_guard lock(mutex);
  if (!known || tzValue != lastTZ) {
    cached = makeCalendar(icu::TimeZone::detectHostTimeZone());
    lastTZ = tzValue;
    known = true;
  }
  return FrecencyCalendar(cached);
}

std::optional<FrecencyDate> FrecencyCalendar::adding(Unit unit, int amount,
                                                     FrecencyDate date) const {
  if (!prototype_ || !std::isfinite(date.secondsSinceReferenceDate)) return std::nullopt;
  std::unique_ptr<icu::Calendar> calendar(prototype_->clone());
  if (!calendar) return std::nullopt;
  // ICU keeps whole milliseconds: the step is measured on the whole-millisecond instant and
  // applied to the exact date, so that "now minus 4 hours" is exactly now - 14400 s.
  const double baseMillis =
      std::floor((date.secondsSinceReferenceDate + kReferenceOffset) * 1000.0);
  if (std::fabs(baseMillis) > kLargestMillis) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(baseMillis, status);
  UCalendarDateFields field = UCAL_HOUR_OF_DAY;
  switch (unit) {
    case Unit::hour:
      field = UCAL_HOUR_OF_DAY;
      break;
    case Unit::day:
      field = UCAL_DATE;
      break;
    case Unit::weekOfYear:
      field = UCAL_WEEK_OF_YEAR;
      break;
    case Unit::month:
      field = UCAL_MONTH;
      break;
  }
  calendar->add(field, amount, status);
  const UDate result = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return FrecencyDate{date.secondsSinceReferenceDate + (result - baseMillis) / 1000.0};
}

}  // namespace QuorKit
