/*
 * Polls for silence on a worker thread that sleeps on a condition variable, so stop() can cut the
 * wait short.
 */
#include "Packages/TavrelCLICore/Internal/SilenceWatch.h"

namespace TavrelCLICore {

void SilenceWatch::start(SilenceSource silentSince, std::chrono::nanoseconds after,
                         std::function<void()> act) {
  std::lock_guard lock(mutex_);
  // A finished thread stays joinable until joined, so a second start does nothing even after the
  // action ran.
  if (thread_.joinable() || stopped_ || !silentSince) return;
  thread_ = std::thread([this, silentSince = std::move(silentSince), after, act = std::move(act)] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; })) {
      const auto since = silentSince();
      if (since && std::chrono::steady_clock::now() - *since >= after) {
        // Lets stop() set its flag while the action runs; its join still waits.
        lock.unlock();
        act();
        return;
      }
    }
  });
}

void SilenceWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace TavrelCLICore
