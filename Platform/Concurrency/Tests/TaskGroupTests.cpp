/*
 * Checks how child tasks are collected, cancelled and merged, without any real waiting. The tests
 * run on a ManualExecutor, which moves only when it is drained, and those that need time sleep on
 * a TestClock, which moves only by advance(). So the steps keep an order: spawn, drain until the
 * children sleep, advance or cancel, then drain again before looking at the handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A child that finishes with `value` once the test clock has moved on by `delay`, so that the
// delays alone decide the order of completion.
Task<int> after(Clock* clock, Clock::Duration delay, int value) {
  co_await clock->sleep(delay);
  co_return value;
}

TEST(TaskGroup, CollectsChildrenInCompletionOrder) {
  ManualExecutor executor;
  TestClock clock;
  auto handle = spawn(
      [](Clock* c) -> Task<std::vector<int>> {
        TaskGroup<int> group;
        group.addTask(after(c, 3s, 3));
        group.addTask(after(c, 1s, 1));
        group.addTask(after(c, 2s, 2));
        std::vector<int> order;
        while (auto value = co_await group.next()) order.push_back(*value);
        co_return order;
      }(&clock),
      executor);
  // The children have to be asleep before the clock moves: a sleep begun after the advance would
  // not be due by it.
  executor.runUntilIdle();
  clock.advance(3s);
  executor.runUntilIdle();
  ASSERT_TRUE(handle.isFinished());
  EXPECT_EQ(handle.result(), (std::vector<int>{1, 2, 3}));
}

// The second task finishes first, yet the results stand in the order of the vector: 20, then 10.
TEST(TaskGroup, WhenAllKeepsTheOrderOfItsTasks) {
  ManualExecutor executor;
  TestClock clock;
  std::vector<Task<int>> tasks;
  tasks.push_back(after(&clock, 2s, 20));
  tasks.push_back(after(&clock, 1s, 10));
  auto handle = spawn(whenAll(std::move(tasks)), executor);
  executor.runUntilIdle();
  clock.advance(2s);
  executor.runUntilIdle();
  EXPECT_EQ(handle.result(), (std::vector<int>{20, 10}));
}

TEST(TaskGroup, TheFirstErrorCancelsTheSiblingsAndIsRethrownAfterThem) {
  ManualExecutor executor;
  TestClock clock;
  std::atomic<bool> siblingCancelled{false};
  std::vector<Task<void>> tasks;
  tasks.push_back([](Clock* c, std::atomic<bool>* flag) -> Task<void> {
    try {
      co_await c->sleep(1h);
    } catch (const CancellationError&) {
      *flag = true;
      throw;
    }
  }(&clock, &siblingCancelled));
  tasks.push_back([](Clock* c) -> Task<void> {
    co_await c->sleep(1s);
    throw std::runtime_error("child failed");
  }(&clock));
  auto handle = spawn(whenAll(std::move(tasks)), executor);
  executor.runUntilIdle();
  // One second wakes only the failing child. Its sibling sleeps for an hour, so only a
  // cancellation can end it and set the flag.
  clock.advance(1s);
  executor.runUntilIdle();
  ASSERT_TRUE(handle.isFinished());
  EXPECT_TRUE(siblingCancelled);
  EXPECT_THROW(handle.result(), std::runtime_error);
}

TEST(TaskGroup, CancellingTheOwnerCancelsEveryChildAndStillCollectsThem) {
  ManualExecutor executor;
  TestClock clock;
  auto handle = spawn(withTaskGroup<int, int>([&clock](TaskGroup<int>& group) -> Task<int> {
                        group.addTask(after(&clock, 1h, 1));
                        group.addTask(after(&clock, 2h, 2));
                        co_return 0;
                      }),
                      executor);
  executor.runUntilIdle();
  // The body has returned 0 by now, but the group still holds its owner until both children end.
  EXPECT_EQ(clock.sleeperCount(), 2u);
  handle.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(handle.isFinished());
  EXPECT_EQ(clock.sleeperCount(), 0u);
  EXPECT_THROW(handle.result(), CancellationError);
}

TEST(Merge, InterleavesSourcesKeepingEachOrderAndFinishesWithThem) {
  ManualExecutor executor;
  auto a = AsyncStream<int>::makeStream();
  auto b = AsyncStream<int>::makeStream();
  std::vector<AsyncStream<int>> sources;
  sources.push_back(std::move(a.stream));
  sources.push_back(std::move(b.stream));
  auto merged = merge(std::move(sources), &executor);
  auto consumer = spawn(
      [](AsyncStream<int> s) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto v = co_await s.next()) out.push_back(*v);
        co_return out;
      }(std::move(merged)),
      executor);
  a.continuation.yield(1);
  b.continuation.yield(10);
  a.continuation.yield(2);
  executor.runUntilIdle();
  b.continuation.yield(20);
  a.continuation.finish();
  b.continuation.finish();
  executor.runUntilIdle();
  ASSERT_TRUE(consumer.isFinished());
  auto out = consumer.result();
  std::vector<int> fromA, fromB;
  // Only the order within a source is checked. Values below 10 came from a, the others from b, so
  // the split shows each source's own order.
  for (int v : out) (v < 10 ? fromA : fromB).push_back(v);
  EXPECT_EQ(fromA, (std::vector<int>{1, 2}));
  EXPECT_EQ(fromB, (std::vector<int>{10, 20}));
}

TEST(Merge, EndingTheMergedStreamEndsEverySource) {
  ManualExecutor executor;
  auto a = AsyncStream<int>::makeStream();
  auto b = AsyncStream<int>::makeStream();
  std::atomic<int> ended{0};
  a.continuation.onTermination([&](StreamTermination) { ++ended; });
  b.continuation.onTermination([&](StreamTermination) { ++ended; });
  {
    std::vector<AsyncStream<int>> sources;
    sources.push_back(std::move(a.stream));
    sources.push_back(std::move(b.stream));
    auto merged = merge(std::move(sources), &executor);
    executor.runUntilIdle();
  }
  // The merged stream went with its scope, never read. Work that its end left queued runs in this
  // drain, before the terminations are counted.
  executor.runUntilIdle();
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(a.continuation.yield(1), AsyncStream<int>::YieldResult::terminated);
}

}  // namespace
}  // namespace platform
