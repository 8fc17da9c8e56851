#include "Platform/Concurrency/WorkQueue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A serving thread as the event threads run one: sleep in poll on the descriptor, clear the
// wake-ups, run what was posted. Work from several threads all runs there, each thread's
// work in the order it was posted.
TEST(WorkQueue, WorkFromOtherThreadsRunsOnTheServingThreadInPostingOrder) {
  WorkQueue queue;
  constexpr int kPosters = 4, kEach = 500;
  std::atomic<bool> stop = false;
  std::vector<std::vector<int>> seen(kPosters);  // serving thread only
  std::thread::id servedOn;
  std::thread server([&] {
    servedOn = std::this_thread::get_id();
    while (!stop) {
      pollfd fd{queue.descriptor(), POLLIN, 0};
      ::poll(&fd, 1, -1);
      queue.clearWakeUps();
      for (auto& work : queue.take()) work();
    }
  });
  std::vector<std::thread> posters;
  std::atomic<int> offThread = 0;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        queue.post([&, p, i] {
          if (std::this_thread::get_id() != servedOn) ++offThread;
          seen[p].push_back(i);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  queue.post([&] { stop = true; });
  server.join();

  EXPECT_EQ(offThread, 0);
  for (const auto& numbers : seen) {
    ASSERT_EQ(numbers.size(), std::size_t(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(numbers[i], i);
  }
}

// A serving thread that ended leaves no caller waiting: what it had not run yet runs in finish(),
// and later work runs on the caller.
TEST(WorkQueue, AfterFinishNothingIsLeftWaiting) {
  WorkQueue queue;
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  queue.finish();
  EXPECT_EQ(ran, std::vector<int>{1});
  std::thread::id ranOn;
  std::thread caller([&] { queue.post([&] { ranOn = std::this_thread::get_id(); }); });
  const auto callerId = caller.get_id();
  caller.join();
  EXPECT_EQ(ranOn, callerId);
  EXPECT_TRUE(queue.take().empty());
}

}  // namespace
}  // namespace platform
