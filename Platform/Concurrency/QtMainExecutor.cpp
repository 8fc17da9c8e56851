#include "Platform/Concurrency/QtMainExecutor.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace platform {

QtMainExecutor::QtMainExecutor() : context_(new QObject()) {}

QtMainExecutor::~QtMainExecutor() {
  delete context_;
}

void QtMainExecutor::post(std::function<void()> job) {
  waiting_.fetch_add(1, std::memory_order_relaxed);
  // Queued invocation on a context object: Qt drops the call if the object is deleted first.
  QMetaObject::invokeMethod(
      context_,
      [this, job = std::move(job)] {
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        detail::ExecutorScope scope(this);
        job();
      },
      Qt::QueuedConnection);
}

bool QtMainExecutor::runUntilIdle(std::chrono::milliseconds limit) {
  return runQtLoopUntil([this] { return waiting_.load(std::memory_order_relaxed) == 0; }, limit);
}

bool runQtLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  QEventLoop loop;
  // The condition is read between events: what it watches ends in jobs of this loop.
  QTimer check;
  check.setInterval(std::chrono::milliseconds(5));
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  check.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return done();
}

}  // namespace platform
