#pragma once

// The least of a run loop that observers need: a per-thread queue of work that the owning thread
// drains. Every thread has one (made on first use); the process's main thread's is also main().
// Whoever owns a thread decides when to drain it (runFor, runUntilStopped), or installs a wake-up
// handler to drain it from another event loop (the Qt integration does so for main()).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::ax {

class RunLoop final : public std::enable_shared_from_this<RunLoop> {
 public:
  static std::shared_ptr<RunLoop> current();
  static std::shared_ptr<RunLoop> main();
  // A run loop on a thread of its own that runs until the process ends.
  static std::shared_ptr<RunLoop> background();

  // Thread-safe; the work runs on the run loop's thread at its next drain.
  void perform(std::function<void()> work);
  // Runs queued work until the timeout passes or stop() is called. Answers how many items ran.
  std::size_t runFor(std::chrono::milliseconds timeout);
  // Runs queued work without waiting.
  std::size_t drain();
  void runUntilStopped();
  void stop();
  // Called (on the performing thread) whenever work is queued.
  void setWakeUpHandler(std::function<void()> handler);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::function<void()> wakeUp_;
  bool stopRequested_ = false;
};

using CFRunLoopRef = std::shared_ptr<RunLoop>;

inline CFRunLoopRef CFRunLoopGetCurrent() {
  return RunLoop::current();
}
inline CFRunLoopRef CFRunLoopGetMain() {
  return RunLoop::main();
}

}  // namespace platform::ax
