/*
 * Exercises sleep() on a clock moved by hand, on one that follows real time and on one that never
 * waits. With the manual clock and a ManualExecutor nothing happens by itself: a test advances
 * time, runs the executor, then looks at who woke. The real-time tests run on background threads,
 * so they accept either order of expiry and cancellation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Logs only after a sleep that ran its full time; a cancelled one throws past the push_back. The
// task keeps bare pointers, so clock and log must outlive it.
Task<void> sleeper(Clock* clock, Clock::Duration duration, std::string name,
                   std::vector<std::string>* log) {
  co_await clock->sleep(duration);
  log->push_back(name);
}

TEST(TestClock, WakesDueSleepersInDeadlineOrderAndNoneEarly) {
  ManualExecutor executor;
  TestClock clock;
  std::vector<std::string> woke;
  auto a = spawn(sleeper(&clock, 3s, "3s", &woke), executor);
  auto b = spawn(sleeper(&clock, 1s, "1s", &woke), executor);
  auto c = spawn(sleeper(&clock, 1s, "1s again", &woke), executor);
  // All three sleeps must be registered before time moves.
  executor.runUntilIdle();
  EXPECT_EQ(clock.sleeperCount(), 3u);

  clock.advance(999ms);
  executor.runUntilIdle();
  EXPECT_TRUE(woke.empty());

  // Brings the total to exactly 1 s, so a deadline equal to now counts as due. The two equal
  // deadlines wake in the order their sleeps began.
  clock.advance(1ms);
  executor.runUntilIdle();
  EXPECT_EQ(woke, (std::vector<std::string>{"1s", "1s again"}));

  clock.advance(10s);
  executor.runUntilIdle();
  EXPECT_EQ(woke, (std::vector<std::string>{"1s", "1s again", "3s"}));
  EXPECT_EQ(clock.now(), Clock::Instant{} + 11s);
}

TEST(TestClock, ACancelledSleeperWakesAtOnceWithCancellationError) {
  ManualExecutor executor;
  TestClock clock;
  std::vector<std::string> woke;
  auto handle = spawn(sleeper(&clock, 1h, "never", &woke), executor);
  executor.runUntilIdle();
  handle.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(handle.isFinished());
  EXPECT_THROW(handle.result(), CancellationError);
  EXPECT_EQ(clock.sleeperCount(), 0u);
  EXPECT_TRUE(woke.empty());
}

TEST(TestClock, SleepingInACancelledTaskThrowsWithoutWaiting) {
  ManualExecutor executor;
  TestClock clock;
  auto handle = spawn(
      [](Clock* c) -> Task<void> {
        co_await yieldNow();
        co_await c->sleep(1s);
      }(&clock),
      executor);
  // Stops at yieldNow(), so the cancel precedes the sleep. The clock is never advanced, so
  // finishing at all proves there was no wait.
  executor.runOne();
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(isCancellationError(handle.error()));
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ContinuousClock, ShortSleepsEndAndLongOnesEndOnCancellation) {
  ContinuousClock clock;
  const auto start = clock.now();
  blockingWait(clock.sleep(2ms));
  // Only the lower bound is checked, as a loaded machine may wake the sleeper late.
  EXPECT_GE(clock.now() - start, 2ms);

  auto handle = spawn(clock.sleep(24h), backgroundExecutor());
  // Gives the sleep a chance to start before the cancel; either order must end the sleep.
  std::this_thread::sleep_for(1ms);
  handle.cancel();
  // Completes only because the cancelled sleep woke.
  std::atomic<bool> done{false};
  handle.onComplete([&] { done = true; });
  while (!done) std::this_thread::yield();
  EXPECT_TRUE(isCancellationError(handle.error()));
}

TEST(ContinuousClock, SleepAndCancelRaceResumesEachSleeperOnce) {
  ContinuousClock clock;
  std::vector<TaskHandle<void>> handles;
  // The sleeps are short enough for timers to expire while the loop below is still cancelling.
  for (int i = 0; i < 200; ++i) handles.push_back(spawn(clock.sleep(100us), backgroundExecutor()));
  for (auto& handle : handles) handle.cancel();
  std::atomic<int> finished{0};
  for (auto& handle : handles) handle.onComplete([&] { ++finished; });
  while (finished < 200) std::this_thread::yield();
  for (auto& handle : handles) {
    // Either outcome is fine; finishing twice would have crashed.
    EXPECT_TRUE(!handle.error() || isCancellationError(handle.error()));
  }
}

TEST(ImmediateClock, SleepsEndAtOnceAndMoveTime) {
  ImmediateClock clock;
  blockingWait(clock.sleep(5s));
  EXPECT_EQ(clock.now(), Clock::Instant{} + 5s);
}

}  // namespace
}  // namespace platform
