/*
 * Checks how visits to an item turn into a frecency score. Visits go into a record that keeps the
 * newest dates and a running count, a kept date is weighted by its age, and the score is the count
 * times the mean of those weights. Weight and score cases pass in a fixed present moment and a
 * named calendar, so the machine's clock and time zone play no part. The exceptions are one test
 * that sets the process-wide TZ variable and one that reads the current date.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace QuorKit {
namespace {

using namespace std::chrono;

constexpr double kHour = 3600;
constexpr double kDay = 24 * kHour;

FrecencyDate at(sys_seconds time) {
  return FrecencyDate::from(time);
}
// Subtracts elapsed seconds and knows nothing of calendars, so the daylight-saving cases must
// spell out their hours. Negative seconds give a date in the future.
FrecencyDate minus(FrecencyDate now, double seconds) {
  return {now.secondsSinceReferenceDate - seconds};
}
// A local wall-clock time in New York, for the daylight-saving cases.
FrecencyDate newYork(int y, unsigned m, unsigned d, int hour, int utcOffsetHours) {
  // UTC is local time minus the offset: noon at -4 becomes hour 16 UTC. The caller picks the
  // offset, -4 for summer time and -5 for winter time.
  return at(sys_days{year{y} / month{m} / day{d}} + hours{hour - utcOffsetHours});
}

TEST(FrecencyRecord, KeepsTheTenNewestVisitsAndCountsAll) {
  FrecencyCollection<std::string> collection;
  collection.add("menubar://a/File/Open", {1});
  EXPECT_EQ(collection.items.at("menubar://a/File/Open"), (FrecencyRecord{{{1}}, 1}));
  // With the first add this makes eleven visits, dated 1 to 11. The oldest is dropped, so the list
  // runs from 2 to 11, oldest first, while the count still reaches 11.
  for (int k = 2; k <= 11; ++k) collection.add("menubar://a/File/Open", {double(k)});
  const FrecencyRecord& record = collection.items.at("menubar://a/File/Open");
  EXPECT_EQ(record.count, 11);
  ASSERT_EQ(record.visits.size(), 10u);
  EXPECT_EQ(record.visits.front(), FrecencyDate{2});
  EXPECT_EQ(record.visits.back(), FrecencyDate{11});
}

TEST(FrecencyRecord, CountStopsAtItsLargestValue) {
  FrecencyRecord record{{{1}}, std::numeric_limits<std::int64_t>::max()};
  // One more than the largest value would overflow a signed integer, so the count stays where it
  // is. The visit itself is still appended.
  record.addVisit({2});
  EXPECT_EQ(record.count, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(record.visits.size(), 2u);
}

TEST(FrecencyWeight, BucketsByAge) {
  const FrecencyCalendar utc("UTC");
  const FrecencyDate now = at(sys_days{2024y / June / 15} + 12h);
  struct Case {
    const char* label;
    FrecencyDate visit;
    double weight;
  };
  // Each limit belongs to the nearer bucket: exactly 4 hours still weighs 100, and a millisecond
  // more weighs 80. From 15 June the month step lands on 15 May, 31 days back, which is why 30
  // days still weighs 20.
  const std::vector<Case> cases = {
      {"an hour ago", minus(now, kHour), 100},
      {"exactly 4 hours ago", minus(now, 4 * kHour), 100},
      {"just over 4 hours", minus(now, 4 * kHour + 0.001), 80},
      {"exactly a day", minus(now, kDay), 80},
      {"just over a day", minus(now, kDay + 1), 60},
      {"just over 3 days", minus(now, 3 * kDay + 1), 40},
      {"just over a week", minus(now, 7 * kDay + 1), 20},
      {"just over a calendar month (31 days in May)", minus(now, 31 * kDay + 1), 10},
      {"30 days is within the month", minus(now, 30 * kDay), 20},
      {"exactly 90 days", minus(now, 90 * kDay), 10},
      {"just over 90 days", minus(now, 90 * kDay + 1), 0},
      {"in the future", minus(now, -kDay), 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frecencyVisitWeight(c.visit, now, utc), c.weight) << c.label;
}

TEST(FrecencyWeight, DaysAndWeeksFollowDaylightSavingChanges) {
  const FrecencyCalendar ny("America/New_York");
  // 10 March 2024 lost an hour: noon that day (EDT) minus one day is 23 hours earlier.
  const FrecencyDate afterSpring = newYork(2024, 3, 10, 12, -4);
  // 23.5 hours is already past the calendar day, so it weighs 60; a fixed 24-hour day would give
  // 80.
  EXPECT_EQ(frecencyVisitWeight(minus(afterSpring, 23 * kHour + 1800), afterSpring, ny), 60);
  EXPECT_EQ(frecencyVisitWeight(minus(afterSpring, 23 * kHour), afterSpring, ny), 80);
  // 3 November 2024 gained one: noon that day (EST) minus one day is 25 hours earlier.
  const FrecencyDate afterFall = newYork(2024, 11, 3, 12, -5);
  // The opposite case: 24.5 hours is still inside the 25-hour day, so it weighs 80 where a fixed
  // day would give 60.
  EXPECT_EQ(frecencyVisitWeight(minus(afterFall, 24 * kHour + 1800), afterFall, ny), 80);
  EXPECT_EQ(frecencyVisitWeight(minus(afterFall, 25 * kHour + 1), afterFall, ny), 60);
  // A week across the spring change is 167 hours.
  const FrecencyDate weekAfter = newYork(2024, 3, 14, 12, -4);
  EXPECT_EQ(frecencyVisitWeight(minus(weekAfter, 167 * kHour), weekAfter, ny), 40);
  EXPECT_EQ(frecencyVisitWeight(minus(weekAfter, 167 * kHour + 1), weekAfter, ny), 20);
  // Hours are elapsed time, whatever the clock on the wall did.
  const FrecencyDate earlyMorning = newYork(2024, 3, 10, 5, -4);
  // 5:00 EDT minus four elapsed hours is midnight EST. The wall clock shows five hours between
  // them, yet the visit keeps the weight of 100.
  EXPECT_EQ(frecencyVisitWeight(minus(earlyMorning, 4 * kHour), earlyMorning, ny), 100);
  EXPECT_EQ(frecencyVisitWeight(minus(earlyMorning, 4 * kHour + 1), earlyMorning, ny), 80);
}

TEST(FrecencyWeight, MonthsAreCalendarMonths) {
  const FrecencyCalendar utc("UTC");
  // 31 March minus one month is 29 February (a leap year): 31 days back.
  const FrecencyDate endOfMarch = at(sys_days{2024y / March / 31} + 12h);
  EXPECT_EQ(frecencyVisitWeight(minus(endOfMarch, 31 * kDay), endOfMarch, utc), 20);
  EXPECT_EQ(frecencyVisitWeight(minus(endOfMarch, 31 * kDay + 1), endOfMarch, utc), 10);
}

TEST(FrecencyWeight, TheUsersCalendarFollowsTZ) {
  const char* previous = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv returned. Afterwards the pointer only
  // tells whether TZ was set at all.
  const std::string saved = previous ? previous : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  const FrecencyDate afterSpring = newYork(2024, 3, 10, 12, -4);
  EXPECT_EQ(frecencyVisitWeight(minus(afterSpring, 23 * kHour + 1800), afterSpring,
                                FrecencyCalendar::current()),
            60);
  setenv("TZ", "UTC", 1);
  tzset();
  // The same visit and the same present moment as above; only TZ differs. In UTC 23.5 hours is
  // less than a day, so the weight rises from 60 to 80, which shows that the current calendar
  // follows the change.
  EXPECT_EQ(frecencyVisitWeight(minus(afterSpring, 23 * kHour + 1800), afterSpring,
                                FrecencyCalendar::current()),
            80);
  // An unset TZ and an empty one are different states, so an unset variable is removed again
  // rather than set to an empty text.
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(FrecencyWeight, ADateTheCalendarCannotStepFromWeighsNothing) {
  const FrecencyCalendar utc("UTC");
  const FrecencyDate farAway{1e300};
  // The visit is as old as the present moment, an age of zero that would otherwise weigh 100. The
  // 0 comes from the calendar having no date to step to.
  EXPECT_EQ(frecencyVisitWeight(farAway, farAway, utc), 0);
  EXPECT_FALSE(utc.adding(FrecencyCalendar::Unit::day, -1, farAway).has_value());
}

TEST(FrecencyScore, CountTimesTheMeanWeight) {
  const FrecencyCalendar utc("UTC");
  const FrecencyDate now = at(sys_days{2024y / June / 15} + 12h);
  std::vector<FrecencyDate> twelve;
  // Ten visits a minute apart, all within the 100 bucket. The list holds ten dates although the
  // record below counts twelve, giving 12 * 1000 / 10 = 1200.
  for (int k = 0; k < 10; ++k) twelve.push_back(minus(now, k * 60));
  struct Case {
    const char* label;
    FrecencyRecord record;
    double score;
  };
  // The mean is taken over the kept visits but multiplied by the full count: two visits weighing
  // 60 and 100 with a count of 5 give 5 * 80 = 400.
  const std::vector<Case> cases = {
      {"an hour and two days ago, five visits",
       {{minus(now, 2 * kDay), minus(now, kHour)}, 5},
       5.0 * (60 + 100) / 2},
      {"twelve recent visits, ten kept", {twelve, 12}, 12.0 * 1000 / 10},
      {"all older than 90 days", {{minus(now, 100 * kDay), minus(now, 95 * kDay)}, 2}, 0},
      // Only a damaged file has a record without visits: 0, never 0 / 0.
      {"no visits", {{}, 3}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record.score(now, utc), c.score) << c.label;

  FrecencyCollection<std::string> collection;
  EXPECT_EQ(collection.score("menubar://a/unknown", now, utc), 0);
  collection.items["menubar://a/empty"] = {{}, 3};
  collection.items["menubar://a/recent"] = {{minus(now, kHour)}, 1};
  std::vector<std::string> ids = {"menubar://a/empty", "menubar://a/recent"};
  // Sorts the highest score first. A NaN from 0 / 0 would compare false both ways and break the
  // strict ordering std::sort requires. The ids start in the wrong order, so the sort has to move
  // them.
  std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    return collection.score(a, now, utc) > collection.score(b, now, utc);
  });
  EXPECT_EQ(ids.front(), "menubar://a/recent");
}

TEST(FrecencyScore, TheCollectionScoresAtTheCurrentDate) {
  FrecencyCollection<std::string> collection;
  collection.add("menubar://a/File/Save", FrecencyDate::now());
  collection.add("menubar://a/File/Save", FrecencyDate::now());
  // The score is taken at the real current date, but the 100 bucket is four hours wide, so the
  // time the test takes doesn't matter.
  EXPECT_EQ(collection.score("menubar://a/File/Save"), 2 * 100.0);
  EXPECT_EQ(collection.score("menubar://a/File/Close"), 0);
}

}  // namespace
}  // namespace QuorKit
