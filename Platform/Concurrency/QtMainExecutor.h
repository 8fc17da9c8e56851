#pragma once

#include <QObject>
#include <chrono>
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

 private:
  QObject* context_;
};

// Runs the Qt loop of this thread, without user input, until `done` holds or `limit` has passed;
// returns whether `done` holds. For the program's end, once the main loop has returned: work
// already posted to the main executor (cancelled tasks unwinding) gets to finish.
bool runQtLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace platform
