#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Clock.h"

namespace platform {

// A clock that reports every sleep as unimplemented and then returns at once (a test that
// forgot to override the clock fails loudly instead of hanging).
class UnimplementedClock final : public Clock {
 public:
  explicit UnimplementedClock(std::string name) : name_(std::move(name)) {}
  Instant now() const override { return base_.now(); }
  Task<void> sleepUntil(Instant deadline) override;

 private:
  std::string name_;
  ImmediateClock base_;
};

// Real time for live code; tests override it with a TestClock:
//   v.set<ContinuousClockKey>(std::make_shared<platform::TestClock>());
struct ContinuousClockKey {
  static std::shared_ptr<Clock> liveValue();
  static std::shared_ptr<Clock> testValue();
  static constexpr std::string_view registryKey = "continuousClock";
};

// The current date.
struct DateGenerator {
  std::function<std::chrono::system_clock::time_point()> now;

  static DateGenerator constant(std::chrono::system_clock::time_point date);
  static DateGenerator liveValue();
  static DateGenerator testValue();
  static constexpr std::string_view registryKey = "date";
};

// Random (version 4) UUIDs in the canonical upper-case text form.
struct UUIDGenerator {
  std::function<std::string()> generate;

  // 00000000-0000-0000-0000-000000000000, ...-000000000001, ... for tests.
  static UUIDGenerator incrementing();
  static UUIDGenerator liveValue();
  static UUIDGenerator testValue();
  static constexpr std::string_view registryKey = "uuid";
};

}  // namespace platform
