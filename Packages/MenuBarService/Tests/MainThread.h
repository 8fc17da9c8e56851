#pragma once

#include <atomic>
#include <thread>

#include "Platform/Concurrency/Executor.h"

namespace MenuBarService {

// The program's main thread: the one executor every read comes back to (the engine keeps its
// cache there), as the Qt event loop is in the program.
class MainThread final {
 public:
  MainThread() : thread_([this] { loop_.runUntil([this] { return stop_.load(); }); }) {
    platform::setMainExecutor(&loop_);
  }
  ~MainThread() {
    platform::setMainExecutor(nullptr);
    stop_ = true;
    loop_.post([] {});
    thread_.join();
  }

 private:
  platform::RunLoopExecutor loop_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace MenuBarService
