#include "Platform/Concurrency/Executor.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "Platform/Concurrency/ThreadName.h"

namespace platform {
namespace {

thread_local Executor* tlsCurrentExecutor = nullptr;
std::atomic<Executor*> mainExecutorOverride{nullptr};

void runJob(Executor* executor, std::function<void()>& job) {
  detail::ExecutorScope scope(executor);
  job();
}

}  // namespace

Executor* currentExecutor() {
  return tlsCurrentExecutor;
}

namespace detail {
ExecutorScope::ExecutorScope(Executor* executor) : previous_(tlsCurrentExecutor) {
  tlsCurrentExecutor = executor;
}
ExecutorScope::~ExecutorScope() {
  tlsCurrentExecutor = previous_;
}
}  // namespace detail

ManualExecutor& fallbackMainExecutor() {
  // Leaked on purpose: tasks may still post to it while static objects are destroyed.
  static auto* fallback = new ManualExecutor();
  return *fallback;
}

Executor& mainExecutor() {
  if (Executor* set = mainExecutorOverride.load(std::memory_order_acquire)) return *set;
  return fallbackMainExecutor();
}

void setMainExecutor(Executor* executor) {
  mainExecutorOverride.store(executor, std::memory_order_release);
}

bool isMainExecutorSet() {
  return mainExecutorOverride.load(std::memory_order_acquire) != nullptr;
}

Executor& backgroundExecutor() {
  // Leaked on purpose: joining workers during static destruction would race with late posts.
  static auto* pool =
      new ThreadPoolExecutor(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
  return *pool;
}

void waitForBackgroundWork() {
  static_cast<ThreadPoolExecutor&>(backgroundExecutor()).waitUntilIdle();
}

void ManualExecutor::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

bool ManualExecutor::runOne() {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  runJob(this, job);
  return true;
}

std::size_t ManualExecutor::runUntilIdle() {
  std::size_t count = 0;
  while (runOne()) ++count;
  return count;
}

std::size_t ManualExecutor::pendingCount() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void RunLoopExecutor::post(std::function<void()> job) {
  // Woken under the lock: once unlocked, the loop's thread may run the job, see its task
  // finished, return and end, destroying the loop; a wake-up after that wrote into freed memory.
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  ready_.notify_one();
}

void RunLoopExecutor::runUntil(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return;
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    runJob(this, job);
  }
}

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t threadCount)
    : maxThreads_(std::max<std::size_t>(1, threadCount)) {
  threads_.reserve(maxThreads_);
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPoolExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Queued jobs are compared with waiting workers, not "is any worker waiting": a worker that
    // has been woken but not yet taken its job still counts as waiting, and two quick posts
    // must not both be left to it (the first job may block until the second has run).
    if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
      try {
        threads_.emplace_back([this] {
          nameThisThread("worker");
          work();
        });
      } catch (const std::system_error&) {
        // No thread to spare: the workers there are take the job in turn. With none at all it
        // would never run, so the caller hears of it.
        if (threads_.empty()) {
          jobs_.pop_back();
          throw;
        }
      }
    }
  }
  ready_.notify_one();
}

void ThreadPoolExecutor::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    runJob(this, job);
    job = nullptr;  // what it held goes before the pool counts as idle
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    drained_.notify_all();
  }
}

void ThreadPoolExecutor::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

}  // namespace platform
