#pragma once
// The one way a test waits: for a condition, with a deadline. A fixed pause is either too short on
// a loaded machine (the test fails for nothing) or too long everywhere else; a condition polled
// until a deadline is neither. The deadline only bounds a failure, so it can be generous.
//
// Header only, so that any test can use it without linking TestSupport's desktop helpers.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace testsupport {

inline constexpr std::chrono::milliseconds kWaitPoll{10};

// Checks `condition` until it holds or `timeout` has passed; says whether it held. The condition
// is checked once more at the deadline, so a zero timeout checks it exactly once. Between two
// checks `between` runs (the event loop of a test whose condition needs it to be dispatched: the
// Qt events, the GLib main context, a manual executor), then the thread sleeps for `poll`.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      const std::function<void()>& between,
                      std::chrono::milliseconds poll = kWaitPoll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (between) between();
    std::this_thread::sleep_for(poll);
  }
}

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds poll = kWaitPoll) {
  return waitUntil(condition, timeout, std::function<void()>(), poll);
}

// Holds `condition` true for the whole of `period`: for what must not happen (the panel stays
// hidden, no second batch arrives). Waiting here cannot fail a correct program on a slow machine;
// a slow machine only makes the check less likely to catch a fault.
inline bool holdsFor(const std::function<bool()>& condition, std::chrono::milliseconds period,
                     const std::function<void()>& between = {},
                     std::chrono::milliseconds poll = kWaitPoll) {
  return !waitUntil([&] { return !condition(); }, period, between, poll);
}

// Runs `work` on a thread of its own and answers its result: work that never ends (a call to a
// server that stopped answering) fails the test at the future's deadline rather than holding it.
// The future does not wait for the thread when it goes.
template <class F>
auto onItsOwn(F work) {
  auto promise = std::make_shared<std::promise<decltype(work())>>();
  auto future = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
  return future;
}

}  // namespace testsupport
