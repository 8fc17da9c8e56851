#include <gtest/gtest.h>

#include <chrono>

#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"
#include "QuorKitPrivate/CrashReporterKit/Tests/CrashReportTestSupport.h"

namespace QuorKitPrivate {
namespace {

using namespace std::chrono;

TEST(CrashReportNames, OnlyThisApplicationsWellFormedNamesGiveADate) {
  const auto may1 = sys_days(year(2024) / 5 / 1) + 10h + 15min;
  struct Case {
    const char* name;
    std::optional<system_clock::time_point> date;
  } cases[] = {
      {"Tavrel-2024-05-01-101500.ips", may1},
      {"Tavrel--2024-05-01-101500.ips", may1},  // the empty piece is dropped
      {"Tavrel-2024-05-01-101500-1.ips", std::nullopt},
      {"Tavrel-Beta-2024-05-01-101500.ips", std::nullopt},
      {"Tavrel-2024-05-01-1015.ips", std::nullopt},
      {"Tavrel-2024-05-01-101500.IPS", std::nullopt},
      {"Tavrel-2024-05-01-101500.crash", std::nullopt},
      {"Other-2024-05-01-101500.ips", std::nullopt},
      {"tavrel-2024-05-01-101500.ips", std::nullopt},
      {"Tavrel-2024-13-45-101500.ips", std::nullopt},
      {"Tavrel-2023-02-29-101500.ips", std::nullopt},
      {"Tavrel-2024-05-01-246000.ips", std::nullopt},
      {".Tavrel-2024-05-01-101500.ips.tmp", std::nullopt},  // a report being written
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crashReportDate(c.name, "Tavrel"), c.date) << c.name;
  }
}

class CrashLookup : public ::testing::Test {
 protected:
  std::optional<CrashReport> mostRecent() {
    return platform::withDependencies(crashtest::lookupDependencies(defaults_),
                                      [] { return CrashReporterClient::liveValue().mostRecent(); });
  }
  void markSeen(const std::filesystem::path& url) {
    platform::withDependencies(crashtest::lookupDependencies(defaults_),
                               [&] { CrashReporterClient::liveValue().markSeen(url); });
  }
  crashtest::StateHome home_;
  crashtest::Defaults defaults_;
};

TEST_F(CrashLookup, AMissingFolderGivesNothingAndWritesNothing) {
  EXPECT_FALSE(mostRecent());
  EXPECT_TRUE(defaults_.urls->empty());
}

TEST_F(CrashLookup, TheNewestUnseenReadableReportIsHandedOutUntilItIsMarkedSeen) {
  home_.write("Tavrel-2024-05-01-101500.ips", "older");
  home_.write("Tavrel-2024-05-02-101500.ips", "newer");
  home_.write("Tavrel-2024-05-03-101500.ips", std::string("not \xff\xfe UTF-8"));
  home_.write("Other-2024-06-01-101500.ips", "another application");

  auto first = mostRecent();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->contents, "newer");
  EXPECT_EQ(first->date, sys_days(year(2024) / 5 / 2) + 10h + 15min);
  // Not shown yet: a crash now must not lose it.
  EXPECT_TRUE(defaults_.urls->empty());
  ASSERT_TRUE(mostRecent());

  markSeen(first->url);
  EXPECT_FALSE(mostRecent());

  home_.write("Tavrel-2024-05-04-000000.ips", "newest");
  auto next = mostRecent();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->contents, "newest");
  markSeen(next->url);

  // The remembered report is gone: the next newest counts as unseen.
  std::filesystem::remove(next->url);
  auto older = mostRecent();
  ASSERT_TRUE(older);
  EXPECT_EQ(older->contents, "newer");
}

TEST_F(CrashLookup, AnOversizedReportIsReadOnlyUpToTheLimitWithANote) {
  std::string huge(kMaxCrashReportBytes + 4096, 'x');
  huge.replace(kMaxCrashReportBytes - 1, 3, "\xc3\xa9\xc3");  // a sequence cut at the limit
  home_.write("Tavrel-2024-05-01-101500.ips", huge);
  auto report = mostRecent();
  ASSERT_TRUE(report);
  EXPECT_LT(report->contents.size(), kMaxCrashReportBytes + 200);
  EXPECT_NE(report->contents.find("[Report truncated"), std::string::npos);
  EXPECT_EQ(report->contents.find('\xc3'), std::string::npos)
      << "no half a character before the cut";
}

}  // namespace
}  // namespace QuorKitPrivate
