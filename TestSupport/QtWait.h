#pragma once
// waitUntil for a Qt test: the test's own Qt events are dispatched between two checks, so that
// what the condition waits for (a paint, a queued signal, an animation step) can happen.

#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "TestSupport/WaitUntil.h"

namespace testsupport {

inline void dispatchQtEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool waitUntilDispatching(const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return waitUntil(condition, timeout, dispatchQtEvents);
}

}  // namespace testsupport
