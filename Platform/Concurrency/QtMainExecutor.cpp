#include "Platform/Concurrency/QtMainExecutor.h"

#include <QMetaObject>

namespace platform {

QtMainExecutor::QtMainExecutor() : context_(new QObject()) {}

QtMainExecutor::~QtMainExecutor() {
  delete context_;
}

void QtMainExecutor::post(std::function<void()> job) {
  // Queued invocation on a context object: Qt drops the call if the object is deleted first.
  QMetaObject::invokeMethod(
      context_,
      [this, job = std::move(job)] {
        detail::ExecutorScope scope(this);
        job();
      },
      Qt::QueuedConnection);
}

}  // namespace platform
