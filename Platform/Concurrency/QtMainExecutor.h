#pragma once

#include <QObject>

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

}  // namespace platform
