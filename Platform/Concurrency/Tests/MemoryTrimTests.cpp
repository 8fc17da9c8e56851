// Freed heap in another thread's arena goes back to the system after a trim.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MemoryTrim.h"
#include "TestSupport/Sanitizers.h"
#include "TestSupport/WaitUntil.h"

namespace {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

constexpr bool kOwnAllocator = testsupport::kSanitizerAllocator;

TEST(MemoryTrim, GivesBackWhatAPoolThreadFreed) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc arenas";
  constexpr std::size_t kBlocks = 100000;
  constexpr std::size_t kBlockSize = 2048;  // far below the size glibc maps on its own
  constexpr std::size_t kKeptEvery = 32;
  constexpr long kFreedKiB = static_cast<long>(kBlocks * kBlockSize / 1024);
  const long before = residentKiB();
  // As a read does: many small records made and freed on a thread of the pool, with a few that
  // live on among them (the result), so that no heap of the arena empties and goes by itself.
  std::vector<std::unique_ptr<char[]>> survivors;
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> records;
    records.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      records.emplace_back(new char[kBlockSize]);
      for (std::size_t at = 0; at < kBlockSize; at += 512) records.back()[at] = 1;
    }
    for (std::size_t i = 0; i < kBlocks; i += kKeptEvery)
      survivors.push_back(std::move(records[i]));
    records.clear();
  }).join();
  const long freed = residentKiB();
  ASSERT_GT(freed - before, kFreedKiB / 2) << "the freed records were expected to stay resident";
  platform::trimFreedMemoryAfter(std::chrono::milliseconds(0));
  // Without a trim not a page goes; a quarter is far above the noise of the rest of the process.
  EXPECT_TRUE(testsupport::waitUntil([&] { return residentKiB() < freed - kFreedKiB / 4; },
                                     std::chrono::seconds(30)))
      << "resident " << residentKiB() << " KiB after the trim, " << freed << " before it";
}

// A trim stands for the requests made until it runs only when it runs after each of them is
// due: a request for later than a queued trim gets its own, as what its caller frees meanwhile
// would otherwise stay resident (the panel hid, then its application quit and its rows went).
TEST(MemoryTrim, ALaterRequestIsNotServedByAnEarlierTrim) {
  using std::chrono::milliseconds;
  const unsigned long before = platform::memoryTrimCount();
  platform::trimFreedMemoryAfter(milliseconds(300));
  platform::trimFreedMemoryAfter(milliseconds(1200));  // after the first: a trim of its own
  platform::trimFreedMemoryAfter(milliseconds(700));   // the one at 1200 ms serves it
  EXPECT_TRUE(testsupport::waitUntil([&] { return platform::memoryTrimCount() == before + 2; },
                                     std::chrono::seconds(10)));
  EXPECT_TRUE(testsupport::holdsFor([&] { return platform::memoryTrimCount() == before + 2; },
                                    milliseconds(1500)));
}

}  // namespace
