#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "Platform/Concurrency/WorkQueue.h"
#include "Platform/X11/Connection.h"

namespace platform::x11 {

// A private X connection served by a thread of its own: it waits on the connection and on a
// wake-up descriptor, hands every event to `onEvent`, and runs work that other threads queue with
// `call`. Xlib connections are not to be shared between threads, so everything that touches this
// connection happens on this thread.
class EventThread final {
 public:
  using EventHandler = std::function<void(Connection&, const XEvent&)>;

  // Opens the connection, runs `setup` on the new thread, then serves events. Returns nullptr
  // when no X server answers. `name` names the thread for debuggers and profilers (15 bytes are
  // kept).
  // `onIdle` runs each time the pending events have been handled, so that a burst of events can
  // be answered once.
  static std::unique_ptr<EventThread> start(const char* name, EventHandler onEvent,
                                            std::function<void(Connection&)> setup = {},
                                            std::function<void(Connection&)> onIdle = {});
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // From the event thread only: `onIdle` runs again at `when` even if no event arrives by then
  // (std::nullopt cancels it).
  void wakeAt(std::optional<std::chrono::steady_clock::time_point> when) { wakeAt_ = when; }

  // Runs `work` on the event thread and waits for its result (runs it at once when called from
  // the event thread itself).
  template <typename F>
  auto call(F work) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    if (std::this_thread::get_id() == thread_.get_id()) return work(*connection_);
    auto task = std::make_shared<std::packaged_task<R(Connection&)>>(std::move(work));
    auto future = task->get_future();
    work_.post([task, connection = connection_.get()] { (*task)(*connection); });
    return future.get();
  }

 private:
  EventThread() = default;
  void run();
  // Ends the thread and waits for it; once is enough, from any thread but its own.
  void stop();
  static void stopAllAtExit();

  std::unique_ptr<Connection> connection_;
  EventHandler onEvent_;
  std::function<void(Connection&)> onIdle_;
  // Once the thread has ended (the server went away), work runs on the caller.
  WorkQueue work_;
  std::optional<std::chrono::steady_clock::time_point> wakeAt_;
  std::atomic<bool> stopping_ = false;
  std::mutex stopMutex_;
  std::thread thread_;
};

}  // namespace platform::x11
