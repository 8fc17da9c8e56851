#include "Platform/X11/EventThread.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "Platform/Concurrency/ThreadName.h"

namespace platform::x11 {

namespace {

// The threads serving a connection now. Some belong to owners that are never destroyed (the
// shared workspace, the hot-key manager); at exit they are stopped before the libraries they call
// into unload, which would otherwise pull Xlib's locks from under a thread still reading events.
struct LiveThreads {
  std::mutex mutex;
  std::set<EventThread*> threads;
};

LiveThreads& liveThreads() {
  static auto* live = new LiveThreads();  // never destroyed: exit handlers read it
  return *live;
}

}  // namespace

void EventThread::stopAllAtExit() {
  LiveThreads& live = liveThreads();
  // Held throughout, so that no owner frees its thread meanwhile; event handlers never start or
  // end a thread of this kind, so the threads being joined never wait for it.
  std::lock_guard lock(live.mutex);
  for (EventThread* t : live.threads) t->stop();
}

std::unique_ptr<EventThread> EventThread::start(const char* name, EventHandler onEvent,
                                                std::function<void(Connection&)> setup,
                                                std::function<void(Connection&)> onIdle) {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  std::unique_ptr<EventThread> t;
  try {
    t.reset(new EventThread());
  } catch (const std::system_error&) {
    return nullptr;  // no event descriptor for the work queue
  }
  t->connection_ = std::move(connection);
  t->onEvent_ = std::move(onEvent);
  t->onIdle_ = std::move(onIdle);
  if (setup) t->work_.post([setup = std::move(setup), c = t->connection_.get()] { setup(*c); });
  t->thread_ = std::thread([raw = t.get(), name = std::string(name)] {
    nameThisThread(name);
    raw->run();
  });
  static const bool atExit = std::atexit(&EventThread::stopAllAtExit) == 0;
  (void)atExit;
  LiveThreads& live = liveThreads();
  std::lock_guard lock(live.mutex);
  live.threads.insert(t.get());
  return t;
}

EventThread::~EventThread() {
  {
    LiveThreads& live = liveThreads();
    std::lock_guard lock(live.mutex);
    live.threads.erase(this);
  }
  stop();
}

void EventThread::stop() {
  std::lock_guard lock(stopMutex_);
  if (!thread_.joinable()) return;
  stopping_ = true;
  work_.wake();
  thread_.join();
}

void EventThread::run() {
  Display* d = connection_->display();
  while (!stopping_) {
    for (auto& w : work_.take()) w();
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
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {work_.descriptor(), POLLIN, 0}};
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
    if (fds[1].revents & POLLIN) work_.clearWakeUps();
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
  // Work queued after the end still has waiters; run it so that no caller blocks forever.
  work_.finish();
}

}  // namespace platform::x11
