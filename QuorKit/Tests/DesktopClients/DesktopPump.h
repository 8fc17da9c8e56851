#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "TestSupport/WaitUntil.h"

namespace desktoptest {

// Runs the main executor (the fallback manual queue in tests) until `done` or the timeout.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto pump = [] { platform::fallbackMainExecutor().runUntilIdle(); };
  pump();
  return testsupport::waitUntil(done, timeout, pump);
}

// Reads a stream on the main executor into a list, until the collector is dropped.
template <class T>
class Collector final {
 public:
  explicit Collector(platform::AsyncStream<T> stream) : items_(std::make_shared<std::vector<T>>()) {
    auto task = [](platform::AsyncStream<T> in,
                   std::shared_ptr<std::vector<T>> out) -> platform::Task<void> {
      while (auto item = co_await in.next()) out->push_back(std::move(*item));
    }(std::move(stream), items_);
    handle_ = platform::spawn(std::move(task), platform::fallbackMainExecutor());
    platform::fallbackMainExecutor().runUntilIdle();
  }
  ~Collector() {
    handle_.cancel();
    platform::fallbackMainExecutor().runUntilIdle();
  }
  const std::vector<T>& items() const { return *items_; }
  bool finished() const { return handle_.isFinished(); }

 private:
  std::shared_ptr<std::vector<T>> items_;
  platform::TaskHandle<void> handle_;
};

}  // namespace desktoptest
