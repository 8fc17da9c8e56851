#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;

// The wait's answer and how long it took, for a keyboard that comes back after `comesBackAfter`
// (never when empty).
struct Outcome {
  bool back = false;
  Clock::Duration took{};
};
Outcome waitFor(std::optional<Clock::Duration> comesBackAfter) {
  ManualExecutor executor;
  auto clock = std::make_shared<TestClock>();
  const auto start = clock->now();
  auto handle =
      spawn(waitForKeyboardBack(
                [&] { return comesBackAfter && clock->now() - start >= *comesBackAfter; }, clock),
            executor);
  for (int step = 0; step < 10000 && !handle.isFinished(); ++step) {
    executor.runUntilIdle();
    clock->advance(1ms);
  }
  executor.runUntilIdle();
  EXPECT_TRUE(handle.isFinished());
  return {handle.isFinished() && handle.result(), clock->now() - start};
}

TEST(FocusReturn, TheWaitEndsAtTheFirstLookThatFindsTheKeyboardBackAndAtTheLimitOtherwise) {
  const Outcome atOnce = waitFor(0ms);
  EXPECT_TRUE(atOnce.back);
  EXPECT_LT(atOnce.took, handoff::kFocusReturnPoll);

  // Seen at the next look after it came: within one poll of it.
  const Outcome later = waitFor(100ms);
  EXPECT_TRUE(later.back);
  EXPECT_GE(later.took, 100ms);
  EXPECT_LE(later.took, 100ms + handoff::kFocusReturnPoll);

  // Past the limit the wait gives up, no sooner and no more than a poll later.
  const Outcome never = waitFor(std::nullopt);
  EXPECT_FALSE(never.back);
  EXPECT_GE(never.took, handoff::kFocusReturnLimit);
  EXPECT_LE(never.took, handoff::kFocusReturnLimit + handoff::kFocusReturnPoll);
}

}  // namespace
}  // namespace platform::x11
