#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Something that runs jobs. Every suspended task remembers the executor it was running on and is
// resumed there, so work started on the main executor stays on it (the store relies on this).
class Executor {
 public:
  virtual ~Executor() = default;
  // Thread-safe. Never runs the job inline: a job posted from inside a job runs after it.
  virtual void post(std::function<void()> job) = 0;
};

// The executor whose job is running on this thread, or null on a plain thread.
Executor* currentExecutor();

// The main executor: the Qt event loop in the programs (QtMainExecutor), a ManualExecutor in tests.
// Until one is set, a process-wide fallback ManualExecutor stands in (drain it with
// fallbackMainExecutor().runUntilIdle()); blockingWait makes its own loop the main executor for
// its duration when none is set.
Executor& mainExecutor();
void setMainExecutor(Executor* executor);  // null restores the fallback
bool isMainExecutorSet();
class ManualExecutor;
ManualExecutor& fallbackMainExecutor();

// A shared pool of worker threads for work that must stay off the main executor.
Executor& backgroundExecutor();
// Waits until that pool has no job queued or running. A test that drains a manual main executor
// calls it first, so that work on its way back from the pool is not left unrun (a coroutine never
// resumed is never freed).
void waitForBackgroundWork();

namespace detail {
// Marks `executor` as current on this thread while a job of it runs.
class ExecutorScope final {
 public:
  explicit ExecutorScope(Executor* executor);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  Executor* previous_;
};
}  // namespace detail

// A queue drained only when asked: tests use it as the main executor to run effects
// deterministically.
class ManualExecutor final : public Executor {
 public:
  void post(std::function<void()> job) override;
  // Runs jobs, including those posted meanwhile, until the queue is empty. Returns how many ran.
  std::size_t runUntilIdle();
  // Runs at most one job; false when there was none.
  bool runOne();
  std::size_t pendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

// A queue drained by the thread that calls runUntil; blockingWait's loop.
class RunLoopExecutor final : public Executor {
 public:
  void post(std::function<void()> job) override;
  // Runs jobs as they arrive until `done` returns true; `done` is checked after every job and
  // whenever a job is posted.
  void runUntil(const std::function<bool()>& done);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// Up to `threadCount` workers, each started when a job is posted and no worker is free to take it,
// so that a short program that posts little does not pay for threads it never uses.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(std::size_t threadCount);
  // Jobs still queued are dropped; running jobs finish first.
  ~ThreadPoolExecutor() override;
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void post(std::function<void()> job) override;
  // Returns once no job is queued or running, jobs posted by running jobs included.
  void waitUntilIdle();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t maxThreads_;
  std::size_t idle_ = 0;     // workers waiting for a job
  std::size_t running_ = 0;  // jobs taken and not yet finished
  std::condition_variable drained_;
  std::vector<std::thread> threads_;
};

}  // namespace platform
