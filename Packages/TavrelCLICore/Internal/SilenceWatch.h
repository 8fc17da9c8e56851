#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace TavrelCLICore {

// Since when the applications a command calls have not answered (platform::ax::
// applicationsSilentSince in the program), or nothing while they answer.
using SilenceSource = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

// Runs an action once, on a thread of its own, when the applications called have been silent
// for a while: what a command does about an application that keeps it waiting. Asks every tenth
// of a second until stopped.
class SilenceWatch final {
 public:
  SilenceWatch() = default;
  ~SilenceWatch() { stop(); }
  SilenceWatch(const SilenceWatch&) = delete;
  SilenceWatch& operator=(const SilenceWatch&) = delete;

  // Once only, and not after stop(); nothing without a source.
  void start(SilenceSource silentSince, std::chrono::nanoseconds after, std::function<void()> act);
  // Ends the watch; an action under way has ended when this returns.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace TavrelCLICore
