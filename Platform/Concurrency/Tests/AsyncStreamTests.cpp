/*
 * Drives async streams from both ends: a continuation yields elements and ends the stream, while a
 * consumer task pulls them with next() until it gets an empty optional. Tests that need a fixed
 * interleaving step a ManualExecutor by hand, so the consumer is known to be waiting or parked
 * when the next event comes. The races use real threads and the background executor, and assert
 * only what holds for every interleaving. Termination is observed through a handler that counts
 * each run by its reason, which shows both why a stream ended and that it ended once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"

namespace platform {
namespace {

using Stream = AsyncStream<int>;

// The loop stops at the first empty optional, which a finished stream and a cancelled consumer
// both give, so cancellation shows up here as a shorter result and not as an exception.
Task<std::vector<int>> collect(Stream stream) {
  std::vector<int> out;
  while (auto value = co_await stream.next()) out.push_back(*value);
  co_return out;
}

// The handler captures `this`, so a log has to outlive any run of it. The counters are atomic
// because the handler runs on whichever thread ends the stream.
struct TerminationLog {
  std::atomic<int> finished{0};
  std::atomic<int> cancelled{0};
  std::function<void(StreamTermination)> handler() {
    return [this](StreamTermination how) {
      (how == StreamTermination::finished ? finished : cancelled)++;
    };
  }
  int total() const { return finished + cancelled; }
};

TEST(AsyncStream, DeliversBufferedElementsInOrderThenEndsOnFinish) {
  auto [stream, continuation] = Stream::makeStream();
  TerminationLog log;
  continuation.onTermination(log.handler());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(continuation.yield(i), Stream::YieldResult::enqueued);
  // Finishing closes the stream to new elements but keeps the buffer: 99 is refused, while 0 to 4
  // are still delivered to a consumer that starts only afterwards.
  continuation.finish();
  EXPECT_EQ(continuation.yield(99), Stream::YieldResult::terminated);
  EXPECT_EQ(blockingWait(collect(std::move(stream))), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(log.finished, 1);
  EXPECT_EQ(log.cancelled, 0);
}

TEST(AsyncStream, AConsumerWaitingWhenAnElementArrivesReceivesIt) {
  ManualExecutor executor;
  auto [stream, continuation] = Stream::makeStream();
  auto consumer = spawn(collect(std::move(stream)), executor);
  executor.runUntilIdle();  // now waiting
  continuation.yield(1);
  executor.runUntilIdle();
  // The consumer has taken 1 and is waiting again. Both 2 and the end arrive before it gets to
  // run, so it must find the element first and the end on the following call.
  continuation.yield(2);
  continuation.finish();
  executor.runUntilIdle();
  ASSERT_TRUE(consumer.isFinished());
  EXPECT_EQ(consumer.result(), (std::vector<int>{1, 2}));
}

TEST(AsyncStream, CancellingAWaitingConsumerWakesItAndTerminatesOnce) {
  ManualExecutor executor;
  auto [stream, continuation] = Stream::makeStream();
  TerminationLog log;
  continuation.onTermination(log.handler());
  auto consumer = spawn(collect(std::move(stream)), executor);
  executor.runUntilIdle();
  ASSERT_FALSE(consumer.isFinished());

  consumer.cancel();
  EXPECT_EQ(log.cancelled, 1);  // on the cancelling thread, before the consumer runs again
  executor.runUntilIdle();
  ASSERT_TRUE(consumer.isFinished());
  EXPECT_TRUE(consumer.result().empty());
  EXPECT_EQ(continuation.yield(1), Stream::YieldResult::terminated);
  // The cancellation has already ended the stream, so this late finish must not run the handler a
  // second time.
  continuation.finish();
  EXPECT_EQ(log.total(), 1);
}

TEST(AsyncStream, AConsumerCancelledBeforeItsNextCallEndsTheStreamAndDropsTheBuffer) {
  ManualExecutor executor;
  auto [stream, continuation] = Stream::makeStream();
  TerminationLog log;
  continuation.onTermination(log.handler());
  continuation.yield(1);
  auto consumer = spawn(
      [](Stream s) -> Task<std::optional<int>> {
        // Parks the task between its start and its call of next(). The single runOne() below stops
        // here, so the cancel arrives before next() is called, and the buffered 1 must not be
        // returned.
        co_await yieldNow();
        co_return co_await s.next();
      }(std::move(stream)),
      executor);
  executor.runOne();
  consumer.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(consumer.result(), std::nullopt);
  EXPECT_EQ(log.cancelled, 1);
  EXPECT_EQ(log.total(), 1);
}

TEST(AsyncStream, DroppingTheStreamTerminatesItAsCancelled) {
  TerminationLog log;
  Stream::Continuation continuation;
  {
    auto [stream, producer] = Stream::makeStream();
    // This copy outlives the block, so a continuation still exists when the stream is destroyed
    // and can report that later elements are refused.
    continuation = producer;
    continuation.onTermination(log.handler());
    continuation.yield(1);
  }
  EXPECT_EQ(log.cancelled, 1);
  EXPECT_EQ(continuation.yield(2), Stream::YieldResult::terminated);
  EXPECT_TRUE(continuation.isTerminated());
}

TEST(AsyncStream, AHandlerSetAfterTerminationRunsAtOnceWithTheReason) {
  auto [stream, continuation] = Stream::makeStream();
  continuation.finish();
  TerminationLog log;
  // The stream is already over, so the handler has to run inside this call; the count is checked
  // with nothing in between.
  continuation.onTermination(log.handler());
  EXPECT_EQ(log.finished, 1);
}

TEST(AsyncStream, FinishedStreamYieldsNothing) {
  EXPECT_TRUE(blockingWait(collect(Stream::finished())).empty());
}

TEST(AsyncStream, ElementsFromManyThreadsKeepEachProducersOrder) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 2000;
  AsyncStream<std::pair<int, int>>::Pair pair = AsyncStream<std::pair<int, int>>::makeStream();
  auto continuation = pair.continuation;
  TerminationLog log;
  continuation.onTermination(log.handler());
  auto consumer = spawn(
      [](AsyncStream<std::pair<int, int>> s) -> Task<bool> {
        std::map<int, int> nextExpected;
        int count = 0;
        while (auto element = co_await s.next()) {
          auto [producer, sequence] = *element;
          // A missing entry starts at 0, so each producer must begin with 0 and go up by one.
          // After {3, 0} only {3, 1} is accepted from producer 3; a gap, a repeat or a swap ends
          // the task with false.
          if (nextExpected[producer] != sequence) co_return false;
          nextExpected[producer] = sequence + 1;
          ++count;
        }
        // Catches elements lost at the tail, which leave no gap in the sequence: 8 * 2000 = 16000
        // must have arrived.
        co_return count == kProducers* kPerProducer;
      }(std::move(pair.stream)),
      backgroundExecutor());
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([continuation, p] {
      for (int i = 0; i < kPerProducer; ++i) continuation.yield({p, i});
    });
  }
  // All producers must be done before finish(), since a yield after it is refused and the count
  // would fall short.
  for (auto& producer : producers) producer.join();
  continuation.finish();
  std::atomic<bool> done{false};
  // `done` is captured by reference, so the loop below also keeps it alive until the callback has
  // run.
  consumer.onComplete([&] { done = true; });
  while (!done) std::this_thread::yield();
  EXPECT_TRUE(consumer.result());
  EXPECT_EQ(log.total(), 1);
}

TEST(AsyncStream, TerminationHandlerRunsExactlyOnceWhenFinishCancelAndDropRace) {
  for (int round = 0; round < 200; ++round) {
    auto pair = Stream::makeStream();
    auto continuation = pair.continuation;
    TerminationLog log;
    continuation.onTermination(log.handler());
    auto consumer = spawn(collect(std::move(pair.stream)), backgroundExecutor());
    std::thread finisher([continuation] {
      continuation.yield(1);
      continuation.finish();
    });
    std::thread canceller([consumer] { consumer.cancel(); });
    // Joining both threads puts finish() and cancel() behind the check of the count. Either may
    // have won, so only the total is compared, not the reason.
    finisher.join();
    canceller.join();
    std::atomic<bool> done{false};
    consumer.onComplete([&] { done = true; });
    while (!done) std::this_thread::yield();
    ASSERT_EQ(log.total(), 1) << "round " << round;
  }
}

TEST(AsyncThrowingStream, RethrowsTheErrorAfterTheBufferedElements) {
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  continuation.yield(1);
  continuation.finish(std::make_exception_ptr(std::runtime_error("broken")));
  auto consume = [](AsyncThrowingStream<int> s) -> Task<std::vector<int>> {
    std::vector<int> seen;
    try {
      while (auto value = co_await s.next()) seen.push_back(*value);
    } catch (const std::runtime_error&) {
      // The markers record order: 1 is the buffered element, -1 the error from the second next(),
      // -2 the empty third one. That third call stands after the try block because co_await is not
      // allowed inside a handler.
      seen.push_back(-1);
    }
    // After the error the stream stays ended.
    if (!(co_await s.next())) seen.push_back(-2);
    co_return seen;
  };
  EXPECT_EQ(blockingWait(consume(std::move(stream))), (std::vector<int>{1, -1, -2}));
}

TEST(AsyncStream, StreamFromTaskCancelsTheProducerWhenTheStreamIsDropped) {
  ManualExecutor executor;
  std::atomic<bool> producerCancelled{false};
  {
    auto stream = streamFromTask<Stream>(executor, [&](Stream::Continuation out) -> Task<void> {
      auto [waitForever, keep] = Stream::makeStream();
      out.yield(1);
      co_await waitForever.next();  // ends only by cancellation
      // Reached because a cancelled next() returns empty instead of throwing; the flag then tells
      // whether this task was really cancelled.
      producerCancelled = isCancelled();
    });
    // Brings the producer to its wait before the stream is dropped. After the drop the executor
    // must run again, as the producer resumes only there.
    executor.runUntilIdle();
  }
  executor.runUntilIdle();
  EXPECT_TRUE(producerCancelled);
}

TEST(AsyncStream, StreamFromTaskFinishesWithTheProducersError) {
  auto stream = streamFromTask<AsyncThrowingStream<int>>(
      backgroundExecutor(), [](AsyncThrowingStream<int>::Continuation out) -> Task<void> {
        out.yield(4);
        throw std::runtime_error("producer failed");
        // Never reached, but it makes the lambda a coroutine. Without it the throw would leave the
        // call itself instead of being stored in the task.
        co_return;
      });
  auto consume = [](AsyncThrowingStream<int> s) -> Task<int> {
    int sum = 0;
    while (auto value = co_await s.next()) sum += *value;
    co_return sum;
  };
  EXPECT_THROW(blockingWait(consume(std::move(stream))), std::runtime_error);
}

}  // namespace
}  // namespace platform
