#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "Platform/Concurrency/Executor.h"

namespace platform {

// Posts jobs to the Qt event loop of the thread that owns the executor (the GUI thread when
// made in main). Jobs posted after the owner is gone are dropped.
class QtMainExecutor final : public Executor {
 public:
  QtMainExecutor();
  ~QtMainExecutor() override;
  void post(std::function<void()> job) override;

  // Runs the Qt loop of this thread, without user input, until no job posted here is waiting or
  // `limit` has passed; returns whether none is. For the program's end, before the executor
  // goes: the jobs it would drop are cancelled tasks unwinding, which would never be freed.
  bool runUntilIdle(std::chrono::milliseconds limit);

 private:
  QObject* context_;
  std::atomic<std::size_t> waiting_{0};
};

// Runs the Qt loop of this thread, without user input, until `done` holds or `limit` has passed;
// returns whether `done` holds. For the program's end, once the main loop has returned: work
// already posted to the main executor (cancelled tasks unwinding) gets to finish.
bool runQtLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace platform
