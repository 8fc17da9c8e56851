/*
 * Checks what unimplemented operations report and how they finish for plain, throwing, stream and
 * task results, and that reporters hear issues only while installed. Each test keeps an
 * IssueRecorder alive, which stops the environment's reporter from turning the expected issues
 * into failures.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Dependencies/Unimplemented.h"

namespace platform {
namespace {

struct Thing {
  int id = 0;
  bool operator==(const Thing&) const = default;
};

TEST(Unimplemented, ReportsTheOperationEveryCallWithTheDeclarationsLocation) {
  testing::IssueRecorder recorder;
  // The location is a default argument evaluated where unimplemented() is called, so that call
  // must stay on the very next line.
  const int line = __LINE__ + 1;
  auto operation = unimplemented<void(int)>("ThingClient.poke");
  operation(1);
  operation(2);
  auto issues = recorder.issues();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].message, "Unimplemented: 'ThingClient.poke'");
  EXPECT_EQ(issues[0].location.line(), static_cast<unsigned>(line));
  EXPECT_NE(std::string(issues[0].location.file_name()).find("UnimplementedTests.cpp"),
            std::string::npos);
}

TEST(Unimplemented, FinishesByTheKindOfResult) {
  testing::IssueRecorder recorder;
  EXPECT_EQ(unimplemented<std::optional<std::string>(std::string)>("C.optional")("x"),
            std::nullopt);
  EXPECT_EQ(unimplemented<Thing()>("C.placeholder", Thing{7})(), Thing{7});
  EXPECT_EQ(unimplemented<int()>("C.neutral")(), 0);
  EXPECT_EQ(unimplemented<bool()>("C.flag")(), false);

  int made = 0;
  // The lambda does not convert to Thing, so it is taken as a factory and run on each call, giving
  // 1 and then 2. Thing{7} above converts and is copied instead.
  auto fresh = unimplemented<Thing()>("C.factory", [&made] { return Thing{++made}; });
  EXPECT_EQ(fresh(), Thing{1});
  EXPECT_EQ(fresh(), Thing{2});

  try {
    unimplemented<std::string()>("FileManagerClient.url", unimplementedThrows)();
    FAIL() << "expected UnimplementedError";
  } catch (const UnimplementedError& error) {
    EXPECT_EQ(error.operation(), "url");
  }

  auto stream = unimplemented<AsyncStream<int>()>("C.changes")();
  // The neutral stream is already finished, so the first next() yields no value and the wait ends.
  // Passing the stream as a parameter keeps it in the coroutine's frame.
  EXPECT_FALSE(blockingWait([](AsyncStream<int> s) -> Task<bool> {
    co_return (co_await s.next()).has_value();
  }(std::move(stream))));

  // Eight calls: the factory ran twice and the other six operations once each.
  EXPECT_EQ(recorder.messages().size(), 8u);
}

TEST(Unimplemented, AsynchronousOperationsReportOnCallAndFinishWhenAwaited) {
  testing::IssueRecorder recorder;
  auto task = unimplemented<Task<std::optional<int>>()>("C.fetch")();
  // The report is made before the task is built, so it is visible without awaiting.
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Unimplemented: 'C.fetch'"});
  EXPECT_EQ(blockingWait(std::move(task)), std::nullopt);
  EXPECT_EQ(blockingWait(unimplemented<Task<int>()>("C.count", 3)()), 3);
  // The throwing step runs inside the coroutine, so the error surfaces from the wait and not from
  // the call.
  EXPECT_THROW(blockingWait(unimplemented<Task<void>()>("C.open", unimplementedThrows)()),
               UnimplementedError);
  struct OwnError {};
  EXPECT_THROW(blockingWait(unimplementedThrowing<Task<void>()>(
                   "C.open", [] { return std::make_exception_ptr(OwnError{}); })()),
               OwnError);
}

TEST(IssueReporting, EachInstalledReporterHearsEveryReportWhileInstalled) {
  std::vector<std::string> first, second;
  {
    testing::IssueRecorder silence;  // keeps the failing test reporter quiet
    ScopedIssueReporter a([&](const Issue& issue) { first.push_back(issue.message); });
    {
      // Removed at the end of the inner block, so second misses the later report.
      ScopedIssueReporter b([&](const Issue& issue) { second.push_back(issue.message); });
      reportIssue("both");
    }
    reportIssue("only first");
  }
  EXPECT_EQ(first, (std::vector<std::string>{"both", "only first"}));
  EXPECT_EQ(second, (std::vector<std::string>{"both"}));
}

}  // namespace
}  // namespace platform
