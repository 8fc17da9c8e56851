#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "TestSupport/QtApp.h"

using namespace std::chrono_literals;

namespace platform {
namespace {

// As the program ends: the jobs waiting in the executor, and those they post, run before it goes.
TEST(QtMainExecutor, RunUntilIdleRunsTheWaitingJobsAndThoseTheyPost) {
  testsupport::qtApplication("PlatformQtMainExecutorTests");
  QtMainExecutor executor;
  std::vector<int> ran;
  executor.post([&] {
    ran.push_back(1);
    executor.post([&] { ran.push_back(2); });
  });
  EXPECT_TRUE(executor.runUntilIdle(10s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A task cancelled as the program ends (its stream's consumer gone) resumes through the executor:
// it has finished, and its frame is freed, once the executor is idle.
TEST(QtMainExecutor, ATaskCancelledAtTheEndUnwindsBeforeTheExecutorGoes) {
  testsupport::qtApplication("PlatformQtMainExecutorTests");
  QtMainExecutor executor;
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  auto handle = spawn(
      [](AsyncStream<int> values) -> Task<void> {
        while (co_await values.next()) {
        }
      }(std::move(stream)),
      executor);
  ASSERT_TRUE(executor.runUntilIdle(10s));
  ASSERT_FALSE(handle.isFinished());
  handle.cancel();
  EXPECT_FALSE(handle.isFinished()) << "the resumption waits in the executor";
  EXPECT_TRUE(executor.runUntilIdle(10s));
  EXPECT_TRUE(handle.isFinished());
}

// Work that never stops posting does not hold the end of the program past the limit.
TEST(QtMainExecutor, RunUntilIdleGivesUpAtItsLimit) {
  testsupport::qtApplication("PlatformQtMainExecutorTests");
  QtMainExecutor executor;
  std::function<void()> again = [&] { executor.post(again); };
  executor.post(again);
  EXPECT_FALSE(executor.runUntilIdle(50ms));
}

}  // namespace
}  // namespace platform
