#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace platform::files {

// One inotify descriptor served by a thread of its own. The thread waits for events, for a
// deadline, or for stop(). Everything the thread touches lives in a shared block that the thread
// co-owns, so the owner may be destroyed from inside its own callback: the thread then ends after
// that callback returns and closes the descriptors itself.
class InotifyLoop final {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Runs on the loop thread: `readable` when events are waiting, else the deadline has passed.
  // Returning false ends the loop.
  using Step = std::function<bool(bool readable)>;
  // The next deadline, or none to wait for events only. Runs on the loop thread.
  using Deadline = std::function<std::optional<TimePoint>()>;

  // Throws std::system_error when the descriptors cannot be made (inotify instance limit).
  InotifyLoop();
  ~InotifyLoop();
  InotifyLoop(const InotifyLoop&) = delete;
  InotifyLoop& operator=(const InotifyLoop&) = delete;

  // The inotify descriptor; -1 once stopped.
  int descriptor() const;
  void start(Step step, Deadline deadline);
  // Idempotent. From another thread it returns once the thread has ended and the descriptors are
  // closed, so no step runs after it; from a step, the loop ends when that step returns.
  void stop();
  bool isLoopThread() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace platform::files
