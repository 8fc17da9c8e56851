// Costs of the concurrency runtime against plain baselines in the same process:
// - a stream carrying elements from a producer thread to a consumer task, against a
//   mutex + condition-variable queue between two threads;
// - awaiting a child task, against calling a plain function through std::function.
// Run with --benchmark_counters_tabular=true; compare the pairs as ratios.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

namespace {

constexpr int kElements = 10000;

void BM_BaselineLockedQueue(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> queue;
    bool done = false;
    std::thread producer([&] {
      for (int i = 0; i < kElements; ++i) {
        {
          std::lock_guard lock(mutex);
          queue.push_back(i);
        }
        ready.notify_one();
      }
      {
        // Set under the mutex: otherwise the flag could change between the consumer's check and
        // its sleep, and the last notification would be lost.
        std::lock_guard lock(mutex);
        done = true;
      }
      ready.notify_one();
    });
    long sum = 0;
    for (;;) {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return done || !queue.empty(); });
      // The wait also returns when done is set with elements still queued, so only an empty queue
      // ends the loop. All elements are summed: 0 to 9999 gives 49,995,000.
      if (queue.empty()) break;
      sum += queue.front();
      queue.pop_front();
    }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
// Wall time, since the work is spread over two threads and the main thread's CPU time would miss
// the producer's share.
BENCHMARK(BM_BaselineLockedQueue)->UseRealTime();

// The stream is taken by value so that it lives in the coroutine's frame across suspensions. The
// loop tests whether a value is present, so the element 0 does not end it.
platform::Task<long> consume(platform::AsyncStream<int> stream) {
  long sum = 0;
  while (auto value = co_await stream.next()) sum += *value;
  co_return sum;
}

void BM_AsyncStreamAcrossThreads(benchmark::State& state) {
  for (auto _ : state) {
    auto [stream, continuation] = platform::AsyncStream<int>::makeStream();
    std::thread producer([c = continuation] {
      for (int i = 0; i < kElements; ++i) c.yield(i);
      // Ends the loop in consume(), and with it the blocking wait below.
      c.finish();
    });
    benchmark::DoNotOptimize(platform::blockingWait(consume(std::move(stream))));
    // A std::thread that is still joinable when destroyed terminates the process.
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_AsyncStreamAcrossThreads)->UseRealTime();

int plainAdd(int a) {
  return a + 1;
}

void BM_BaselineFunctionCalls(benchmark::State& state) {
  std::function<int(int)> add = plainAdd;
  for (auto _ : state) {
    int value = 0;
    for (int i = 0; i < kElements; ++i) value = add(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_BaselineFunctionCalls);

platform::Task<int> childAdd(int a) {
  co_return a + 1;
}

// Each child is awaited before the next is created, so they run strictly one after another. The
// value passes through all of them and ends at 10000, as in the baseline's loop.
platform::Task<int> awaitChildren() {
  int value = 0;
  for (int i = 0; i < kElements; ++i) value = co_await childAdd(value);
  co_return value;
}

void BM_AwaitedChildTasks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::blockingWait(awaitChildren()));
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_AwaitedChildTasks);

}  // namespace
