#include "Platform/X11/EventThread.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace platform::x11 {

std::unique_ptr<EventThread> EventThread::start(EventHandler onEvent,
                                                std::function<void(Connection&)> setup,
                                                std::function<void(Connection&)> onIdle) {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  std::unique_ptr<EventThread> t(new EventThread());
  t->connection_ = std::move(connection);
  t->onEvent_ = std::move(onEvent);
  t->onIdle_ = std::move(onIdle);
  t->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t->wakeFd_ < 0) return nullptr;
  if (setup) t->queue_.push_back(std::move(setup));
  t->thread_ = std::thread([raw = t.get()] { raw->run(); });
  return t;
}

EventThread::~EventThread() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void EventThread::post(std::function<void(Connection&)> work) {
  {
    std::unique_lock lock(mutex_);
    if (!finished_) {
      queue_.push_back(std::move(work));
      lock.unlock();
      wake();
      return;
    }
  }
  // The server went away and the thread has ended: nothing else uses the connection now.
  std::lock_guard late(lateMutex_);
  work(*connection_);
}

void EventThread::wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void EventThread::run() {
  Display* d = connection_->display();
  for (;;) {
    std::vector<std::function<void(Connection&)>> work;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      work.swap(queue_);
    }
    for (auto& w : work) w(*connection_);
    XFlush(d);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (onEvent_) onEvent_(*connection_, event);
    }
    if (onIdle_) {
      onIdle_(*connection_);
      XFlush(d);
      // The idle work may itself have queued events (replies carry none, but errors and
      // notifications can arrive meanwhile); serve them before sleeping.
      if (XPending(d) > 0) continue;
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int timeoutMs = -1;
    if (wakeAt_) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wakeAt_ - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    // Xlib may have read events into its queue during the work above; XPending drained them, so
    // sleeping in poll cannot strand an event.
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready == 0) {
      wakeAt_.reset();  // onIdle sets it again when it still needs a wake-up
      continue;
    }
    if (ready < 0) continue;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
  // Work queued after the end still has waiters; run it so that no caller blocks forever.
  std::vector<std::function<void(Connection&)>> rest;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    rest.swap(queue_);
  }
  std::lock_guard late(lateMutex_);
  for (auto& w : rest) w(*connection_);
}

}  // namespace platform::x11
