#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// Work handed to one thread that sleeps in poll (or in a main loop watching a descriptor): a
// locked queue of functions, and an event descriptor that becomes readable when work arrives.
// The descriptor is only a wake-up; the work itself passes through the queue's own lock, so
// ThreadSanitizer sees every passing of work.
class WorkQueue final {
 public:
  // Throws std::system_error when no event descriptor can be made.
  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Readable while work or a wake-up is waiting; poll it for POLLIN.
  int descriptor() const { return fd_; }

  // Any thread: queues `work` and wakes the thread; after finish(), runs it on the caller.
  void post(std::function<void()> work);
  // Any thread: makes the descriptor readable without queueing work (a stop request).
  void wake();
  // The serving thread: the work queued so far, oldest first, leaving the queue empty.
  std::vector<std::function<void()>> take();
  // The serving thread: clears the wake-ups, so that the descriptor waits for the next one.
  void clearWakeUps();
  // The serving thread, when it ends: runs the work still waiting, which has callers waiting for
  // it. From then on post() runs work at once on its caller, one caller at a time: the serving
  // thread is gone, and nothing else uses what the work touches.
  void finish();

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  bool finished_ = false;
  std::mutex lateMutex_;  // held while work runs after finish()
};

}  // namespace platform
