#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace QuorKit {

inline constexpr std::string_view kCFRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr std::string_view kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";

// A source of work for run loops: signalled from any thread, performed on the thread of each run
// loop it was added to. Handles compare by identity unless a subclass says otherwise.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
 public:
  virtual ~RunLoopSource() = default;
  virtual bool equals(const RunLoopSource& other) const { return this == &other; }
  virtual std::size_t hash() const { return std::hash<const void*>{}(this); }
};
using RunLoopSourceRef = std::shared_ptr<RunLoopSource>;

// A live source: `perform` runs on the run loop's thread after each signal.
class CFRunLoopSource final : public RunLoopSource {
 public:
  explicit CFRunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}
  void signal();
  void perform() const {
    if (perform_) perform_();
  }

 private:
  friend class CFRunLoop;
  std::function<void()> perform_;
  std::mutex mutex_;
  std::map<const class CFRunLoop*, std::weak_ptr<class CFRunLoop>> loops_;
};

// A thread's queue of work. The main run loop hands its work to the main executor; a background
// run loop drains on a thread of its own; any other thread's run loop is drained by that thread
// (runFor).
class CFRunLoop final : public std::enable_shared_from_this<CFRunLoop> {
 public:
  enum class Kind { thread, main, background };
  explicit CFRunLoop(Kind kind) : kind_(kind) {}
  ~CFRunLoop();

  static std::shared_ptr<CFRunLoop> current();
  static std::shared_ptr<CFRunLoop> main();

  // Thread-safe. On the main run loop the work goes to the main executor.
  void perform(std::function<void()> work);
  void addSource(const std::shared_ptr<CFRunLoopSource>& source, std::string_view mode);
  void removeSource(const std::shared_ptr<CFRunLoopSource>& source, std::string_view mode);
  bool containsSource(const std::shared_ptr<CFRunLoopSource>& source) const;

  // Runs queued work until `timeout` passes (thread run loops; the caller's thread).
  std::size_t runFor(std::chrono::milliseconds timeout);
  // Runs until stopped (background run loops).
  void runUntilStopped();
  void stop();

 private:
  friend class CFRunLoopSource;
  void sourceSignalled(const std::weak_ptr<CFRunLoopSource>& source);

  Kind kind_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::set<std::shared_ptr<CFRunLoopSource>>, std::less<>> sources_;
  bool stopped_ = false;
};

using CFRunLoopRef = std::shared_ptr<CFRunLoop>;

}  // namespace QuorKit
