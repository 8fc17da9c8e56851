/*
 * Checks how a crash report's file name becomes a date, and which report the live client offers
 * from a folder of real files. The fixture points the state folder at a temporary directory, and
 * each lookup runs with the real file access, an application named Tavrel and in-memory defaults.
 * A report marked as seen is remembered in those defaults, so it affects the lookups that follow
 * in the same test. Log messages of the crash reporter are collected, which lets the tests tell a
 * skipped entry from one never opened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"
#include "QuorKitPrivate/CrashReporterKit/Tests/CrashReportTestSupport.h"

namespace QuorKitPrivate {
namespace {

using namespace std::chrono;

TEST(CrashReportNames, OnlyThisApplicationsWellFormedNamesGiveADate) {
  // The digits 101500 are a time of day in UTC: 10 h 15 min 00 s after midnight, whatever the time
  // zone of the machine.
  const auto may1 = sys_days(year(2024) / 5 / 1) + 10h + 15min;
  struct Case {
    const char* name;
    // Empty when the name must be refused. That covers impossible values too: 2023 has no February
    // 29, and 246000 would be hour 24, minute 60.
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
    // The setup copies `defaults_`, but copies share one map, so a mark stored by one call is seen
    // by the next.
    return platform::withDependencies(crashtest::lookupDependencies(defaults_),
                                      [] { return CrashReporterClient::liveValue().mostRecent(); });
  }
  void markSeen(const std::filesystem::path& url) {
    platform::withDependencies(crashtest::lookupDependencies(defaults_),
                               [&] { CrashReporterClient::liveValue().markSeen(url); });
  }
  void SetUp() override { platform::setLogSinkForTesting(&record, &logs_); }
  // The sink holds a raw pointer to `logs_`, so it is removed before the fixture is destroyed.
  void TearDown() override { platform::setLogSinkForTesting(nullptr, nullptr); }
  static void record(void* logs, platform::LogLevel, std::string_view, std::string_view category,
                     std::string_view message) {
    // Other categories are dropped so that tests can count exact messages.
    if (category == platform::logs::crashReporter.category) {
      static_cast<std::vector<std::string>*>(logs)->emplace_back(message);
    }
  }
  crashtest::StateHome home_;
  crashtest::Defaults defaults_;
  std::vector<std::string> logs_;
};

// The fixture names the reports folder but does not create it; the first `write` does.
TEST_F(CrashLookup, AMissingFolderGivesNothingAndWritesNothing) {
  EXPECT_FALSE(mostRecent());
  EXPECT_TRUE(defaults_.urls->empty());
}

TEST_F(CrashLookup, TheNewestUnseenReadableReportIsHandedOutUntilItIsMarkedSeen) {
  home_.write("Tavrel-2024-05-01-101500.ips", "older");
  home_.write("Tavrel-2024-05-02-101500.ips", "newer");
  // The latest date for Tavrel, but the bytes ff and fe never occur in UTF-8, so the lookup falls
  // back to May 2.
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
  // May 1 was never marked, yet it is not offered: a seen report also hides the older ones.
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

// The folder is outside input: a newest "report" that is no regular file must neither hang the
// launch nor be read without end; it is skipped, said in the log, and the next one is offered.
TEST_F(CrashLookup, ANewestEntryThatIsNoRegularFileIsSkippedWithALogLine) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero",
       [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Its constructor points XDG_STATE_HOME at a fresh folder, so this case's lookup does not use
    // `home_`.
    crashtest::StateHome home;
    home.write("Tavrel-2024-05-01-101500.ips", "older");
    const auto newest = home.reports / "Tavrel-2024-05-02-101500.ips";
    c.make(newest);
    // `logs_` outlives each case, and exactly one message is expected below.
    logs_.clear();
    auto report = mostRecent();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->contents, "older");
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_NE(logs_[0].find(newest.string()), std::string::npos) << logs_[0];
  }
}

TEST_F(CrashLookup, OnlyTheNewestReportIsRead) {
  home_.write("Tavrel-2024-05-02-101500.ips", "newest");
  // Opening this older entry would be logged as a skip.
  const auto older = home_.reports / "Tavrel-2024-05-01-101500.ips";
  ASSERT_EQ(::mkfifo(older.c_str(), 0600), 0);
  auto report = mostRecent();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->contents, "newest");
  // The message is evaluated only on failure, when `logs_` has a first element.
  EXPECT_TRUE(logs_.empty()) << logs_.front();
}

TEST_F(CrashLookup, AnOversizedReportIsReadOnlyUpToTheLimitWithANote) {
  std::string huge(kMaxCrashReportBytes + 4096, 'x');
  // The bytes land at limit - 1, limit and limit + 1, so the first `kMaxCrashReportBytes` bytes
  // end in a lone c3, whose second byte a9 is beyond the cut.
  huge.replace(kMaxCrashReportBytes - 1, 3, "\xc3\xa9\xc3");  // a sequence cut at the limit
  home_.write("Tavrel-2024-05-01-101500.ips", huge);
  auto report = mostRecent();
  ASSERT_TRUE(report);
  // The 200 bytes leave room for the note.
  EXPECT_LT(report->contents.size(), kMaxCrashReportBytes + 200);
  EXPECT_NE(report->contents.find("[Report truncated"), std::string::npos);
  EXPECT_EQ(report->contents.find('\xc3'), std::string::npos)
      << "no half a character before the cut";
}

}  // namespace
}  // namespace QuorKitPrivate
