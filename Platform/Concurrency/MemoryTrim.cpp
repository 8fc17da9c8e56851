#include "Platform/Concurrency/MemoryTrim.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Platform/Concurrency/ThreadName.h"

namespace platform {

namespace {

using TrimClock = std::chrono::steady_clock;

constexpr auto kShared = std::chrono::seconds(1);

struct Trimmer {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<TrimClock::time_point> due;
  std::atomic<unsigned long> done{0};
  bool started = false;

  void loop() {
    nameThisThread("memory-trim");
    std::unique_lock lock(mutex);
    while (true) {
      if (due.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto next = *due.begin();
      if (changed.wait_until(lock, next) == std::cv_status::no_timeout && TrimClock::now() < next)
        continue;
      due.erase(due.begin());
      lock.unlock();
      malloc_trim(0);
      done.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
    }
  }
};

// Never destroyed: the thread is never joined and may wait on it while the process exits.
Trimmer& trimmer() {
  static Trimmer* instance = new Trimmer;
  return *instance;
}

}  // namespace

void trimFreedMemoryAfter(std::chrono::milliseconds delay) {
  Trimmer& t = trimmer();
  const auto at = TrimClock::now() + delay;
  {
    std::lock_guard lock(t.mutex);
    // Only a trim due at or after this one can stand for it: one due before would run before
    // what the caller frees in the meantime (the panel hid, then its application quit).
    auto near = t.due.lower_bound(at);
    if (near != t.due.end() && *near <= at + kShared) return;
    t.due.insert(at);
    if (!t.started) {
      t.started = true;
      std::thread([&t] { t.loop(); }).detach();
    }
  }
  t.changed.notify_one();
}

unsigned long memoryTrimCount() {
  return trimmer().done.load(std::memory_order_relaxed);
}

}  // namespace platform
