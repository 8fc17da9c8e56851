/*
 * Builds the live and test values for a clock, the current date and UUID text. Live values use
 * real time and a random engine shared by the process, while test values report an issue when
 * slept on or called. The constant date and the counting UUIDs give predictable output instead.
 */
#include "Platform/Dependencies/StandardDependencies.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>

#include "Platform/Dependencies/Unimplemented.h"

namespace platform {

Task<void> UnimplementedClock::sleepUntil(Instant deadline) {
  reportIssue(detail::unimplementedMessage(name_ + ".sleep"));
  co_await base_.sleepUntil(deadline);
}

std::shared_ptr<Clock> ContinuousClockKey::liveValue() {
  return std::make_shared<ContinuousClock>();
}

std::shared_ptr<Clock> ContinuousClockKey::testValue() {
  return std::make_shared<UnimplementedClock>("continuousClock");
}

DateGenerator DateGenerator::constant(std::chrono::system_clock::time_point date) {
  return DateGenerator{[date] { return date; }};
}

DateGenerator DateGenerator::liveValue() {
  return DateGenerator{[] { return std::chrono::system_clock::now(); }};
}

DateGenerator DateGenerator::testValue() {
  // After the report the call returns a default time_point, which is the clock's epoch.
  return DateGenerator{unimplemented<std::chrono::system_clock::time_point()>("DateGenerator.now")};
}

namespace {
std::string formatUUID(const std::array<std::uint8_t, 16>& bytes) {
  // 32 hex digits, 4 hyphens and the terminator make 37 characters.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}
}  // namespace

UUIDGenerator UUIDGenerator::incrementing() {
  // Copies of the returned generator share this counter and continue one sequence; another call to
  // incrementing() starts again at zero.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  return UUIDGenerator{[counter] {
    auto n = counter->fetch_add(1);
    std::array<std::uint8_t, 16> bytes{};
    // Writes the count big-endian into the last eight bytes: 258 sets bytes[14] to 1 and bytes[15]
    // to 2, so the text ends in 0102.
    for (int i = 15; i >= 8; --i, n >>= 8) bytes[i] = static_cast<std::uint8_t>(n & 0xff);
    return formatUUID(bytes);
  }};
}

UUIDGenerator UUIDGenerator::liveValue() {
  return UUIDGenerator{[] {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    {
      // Every live generator draws from the one engine, which is not thread-safe by itself.
      std::lock_guard lock(mutex);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine());
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Forces the top two bits to 10, so 0xFF becomes 0xBF and the digit is 8, 9, A or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return formatUUID(bytes);
  }};
}

UUIDGenerator UUIDGenerator::testValue() {
  return UUIDGenerator{unimplemented<std::string()>("UUIDGenerator.generate")};
}

}  // namespace platform
