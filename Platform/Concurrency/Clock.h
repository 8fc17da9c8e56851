#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Concurrency/Task.h"

namespace platform {

// A source of time that tasks can sleep on. Sleeps are cancellation points: a cancelled
// sleeper wakes at once and throws CancellationError.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual Task<void> sleepUntil(Instant deadline) = 0;
  Task<void> sleep(Duration duration) { return sleepUntil(now() + duration); }
};

// Real monotonic time.
class ContinuousClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  Task<void> sleepUntil(Instant deadline) override;
};

// Time that moves only when a test advances it.
class TestClock final : public Clock {
 public:
  explicit TestClock(Instant start = Instant{}) : now_(start) {}

  Instant now() const override;
  Task<void> sleepUntil(Instant deadline) override;

  // Moves time forward, waking every sleeper that falls due, earliest first (ties in the
  // order they started sleeping); now() reads each sleeper's deadline as it is woken. Woken
  // tasks resume on their executors: drain those to let them run.
  void advance(Duration by);
  void advanceTo(Instant instant);
  // Wakes every sleeper, moving time to the last deadline.
  void runAll();
  std::size_t sleeperCount() const;

 private:
  struct Sleeper;
  std::shared_ptr<Sleeper> add(Instant deadline);
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  Instant now_;
  std::uint64_t nextId_ = 1;
  std::map<std::pair<Instant, std::uint64_t>, std::shared_ptr<Sleeper>> sleepers_;
  friend struct TestClockSleepAwaiter;
};

// A clock whose sleeps end at once (still cancellation points) and move its time forward.
class ImmediateClock final : public Clock {
 public:
  Instant now() const override;
  Task<void> sleepUntil(Instant deadline) override;

 private:
  mutable std::mutex mutex_;
  Instant now_{};
};

}  // namespace platform
