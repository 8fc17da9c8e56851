#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Executor.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Jobs that wait for each other need as many workers as there are jobs waiting: the pool starts
// them on demand, also when jobs are posted faster than a waiting worker wakes up to take one.
TEST(ThreadPool, JobsPostedBackToBackThatWaitForEachOtherAllRun) {
  for (int round = 0; round < 20; ++round) {
    ThreadPoolExecutor pool(3);
    // One worker started and waiting again.
    std::promise<void> warm;
    pool.post([&] { warm.set_value(); });
    warm.get_future().wait();
    // The race under test: the worker going back to wait while the next jobs are posted.
    std::this_thread::sleep_for(2ms);

    std::promise<void> secondRan, firstDone;
    auto second = secondRan.get_future().share();
    pool.post([&] {
      if (second.wait_for(10s) == std::future_status::ready) firstDone.set_value();
    });
    pool.post([&] { secondRan.set_value(); });
    ASSERT_EQ(firstDone.get_future().wait_for(5s), std::future_status::ready) << "round " << round;
  }
}

// The pool grows to its size and no further; with one worker, jobs run one after the other in
// posting order on the same thread.
TEST(ThreadPool, NeverRunsMoreWorkersThanItsSize) {
  constexpr int kJobs = 40;
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    ThreadPoolExecutor pool(size);
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::vector<int> order;
    std::promise<void> allDone;
    int remaining = kJobs;
    for (int i = 0; i < kJobs; ++i) {
      pool.post([&, i] {
        std::this_thread::sleep_for(1ms);  // a job that takes a while, so that the pool would grow
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
        order.push_back(i);
        if (--remaining == 0) allDone.set_value();
      });
    }
    ASSERT_EQ(allDone.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_LE(workers.size(), size);
    EXPECT_GE(workers.size(), 1u);
    if (size == 1) {
      for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[i], i);
    }
  }
}

// Idle means nothing queued and nothing running, also the work that running jobs post.
TEST(ThreadPool, WaitUntilIdleReturnsOnceQueuedRunningAndFollowUpJobsAreDone) {
  ThreadPoolExecutor pool(2);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      std::this_thread::sleep_for(20ms);
      pool.post([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      });
      ++done;
    });
  }
  pool.waitUntilIdle();
  EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace platform
