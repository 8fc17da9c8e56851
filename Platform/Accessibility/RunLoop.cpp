/*
 * Hands out run loops and moves work between threads through a queue guarded by a mutex. perform()
 * queues an item, then wakes a waiting runFor() or runUntilStopped() and calls the wake-up
 * handler; both waits run the items through drain(). stop() sets a flag that the wait which acts
 * on it clears again, so one request ends one wait.
 */
#include "Platform/Accessibility/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace platform::ax {

namespace {
// On Linux the main thread's id equals the process id.
bool isMainThread() {
  return ::syscall(SYS_gettid) == ::getpid();
}
}  // namespace

std::shared_ptr<RunLoop> RunLoop::main() {
  static const auto loop = std::make_shared<RunLoop>();
  return loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
  if (isMainThread()) return main();
  thread_local const auto loop = std::make_shared<RunLoop>();
  return loop;
}

std::shared_ptr<RunLoop> RunLoop::background() {
  static const std::shared_ptr<RunLoop> loop = [] {
    auto created = std::make_shared<RunLoop>();
    std::thread([created] { created->runUntilStopped(); }).detach();
    return created;
  }();
  return loop;
}

void RunLoop::perform(std::function<void()> work) {
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    // Copied under the lock but called after it, so the handler may itself call into the loop
    // without a deadlock.
    wakeUp = wakeUp_;
  }
  wake_.notify_all();
  if (wakeUp) wakeUp();
}

std::size_t RunLoop::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so an item may queue more, which this same drain then runs.
    work();
    ++ran;
  }
}

std::size_t RunLoop::runFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t ran = 0;
  for (;;) {
    ran += drain();
    std::unique_lock lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return ran;
    }
    if (!wake_.wait_until(lock, deadline, [&] { return !queue_.empty() || stopRequested_; }))
      return ran;
  }
}

void RunLoop::runUntilStopped() {
  for (;;) {
    drain();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !queue_.empty() || stopRequested_; });
    // Unlike runFor(), this leaves only once the queue is empty: work queued before the stop still
    // runs.
    if (stopRequested_ && queue_.empty()) {
      stopRequested_ = false;
      return;
    }
  }
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

void RunLoop::setWakeUpHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  wakeUp_ = std::move(handler);
}

}  // namespace platform::ax
