/*
 * Puts tasks to sleep until a deadline and wakes them. A sleep that has to wait registers a wait
 * node in a map ordered by deadline and then by id, so equal deadlines wake in the order they were
 * added. For real time one detached thread fires the nodes; for the test clock the thread calling
 * advanceTo does. Timer and cancellation compete for the node, and the outcome decides whether the
 * sleep returns or throws. The immediate clock registers nothing and just moves its time.
 */
#include "Platform/Concurrency/Clock.h"

#include <condition_variable>
#include <thread>

#include "Platform/Concurrency/ThreadName.h"

namespace platform {
namespace {

using Instant = Clock::Instant;
using detail::WaitNode;

// One thread serving every real-time sleeper of the process.
class RealTimers final {
 public:
  static RealTimers& shared() {
    // Leaked on purpose: the thread must outlive every sleeper, also during static destruction.
    static auto* timers = new RealTimers();
    return *timers;
  }

  std::uint64_t add(Instant deadline, std::shared_ptr<WaitNode> node) {
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = nextId_++;
      timers_.emplace(std::make_pair(deadline, id), std::move(node));
    }
    // The new deadline may be the earliest: a thread waiting out an hour must look again when a
    // 10ms timer arrives.
    changed_.notify_one();
    return id;
  }

  void remove(std::uint64_t id) {
    // Declared before the lock, so the node is released after the mutex is unlocked.
    std::shared_ptr<WaitNode> removed;
    std::lock_guard lock(mutex_);
    // The map is ordered by deadline, so finding an id takes a scan. An id whose timer has already
    // fired is not found, and nothing happens.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.second == id) {
        removed = std::move(it->second);
        timers_.erase(it);
        return;
      }
    }
  }

 private:
  RealTimers()
      : thread_([this] {
          nameThisThread("clock");
          run();
        }) {
    thread_.detach();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      // A copy: wait_until reads its deadline after unlocking, when remove() may free the node.
      const Instant deadline = first->first.first;
      if (std::chrono::steady_clock::now() < deadline) {
        changed_.wait_until(lock, deadline);
        continue;
      }
      auto node = std::move(first->second);
      timers_.erase(first);
      // Fired unlocked, because what the wake-up sets off may call add() or remove(), which take
      // this mutex.
      lock.unlock();
      node->fire(WaitNode::woken);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextId_ = 1;
  std::map<std::pair<Instant, std::uint64_t>, std::shared_ptr<WaitNode>> timers_;
  // Declared last: the thread uses the other members as soon as it starts, so they must be built
  // first.
  std::thread thread_;
};

using AddTimer = std::function<std::uint64_t(Instant, std::shared_ptr<WaitNode>)>;
using RemoveTimer = std::function<void(std::uint64_t)>;

struct SleepAwaiter {
  AddTimer add;
  RemoveTimer remove;  // called from a canceller's thread: must not refer to the sleeping frame
  bool due;
  Instant deadline;
  std::shared_ptr<WaitNode> node;

  bool await_ready() const { return due || isCancelled(); }
  bool await_suspend(std::coroutine_handle<> handle) {
    auto waitNode = std::make_shared<WaitNode>(detail::Resumer::capture(handle));
    node = waitNode;
    auto addTimer = add;
    auto removeTimer = remove;
    const auto id = addTimer(deadline, waitNode);
    // The timer may already have resumed us on another thread: only locals from here on.
    const bool armed = waitNode->armCancellation([removeTimer, id] { removeTimer(id); });
    // If the claim succeeds, the timer can no longer wake us, and returning false resumes at once
    // so that await_resume throws. If it fails, the timer has won and its wake-up is on the way;
    // returning false then would resume the coroutine twice.
    if (!armed && waitNode->claim(WaitNode::cancelled)) {
      removeTimer(id);
      return false;
    }
    return true;
  }
  void await_resume() {
    // There is no node when await_ready skipped the suspension; the check at the end still throws
    // for a cancelled task.
    if (node) {
      node->disarm();
      if (node->outcome() == WaitNode::cancelled) throw CancellationError();
    }
    checkCancellation();
  }
};

}  // namespace

Task<void> ContinuousClock::sleepUntil(Instant deadline) {
  auto* timers = &RealTimers::shared();
  // Named, not a braced temporary: g++ 12 destroys braced temporaries of a co_await twice.
  SleepAwaiter awaiter{[timers](Instant at, std::shared_ptr<WaitNode> node) {
                         return timers->add(at, std::move(node));
                       },
                       [timers](std::uint64_t id) { timers->remove(id); }, deadline <= now(),
                       deadline, nullptr};
  co_await awaiter;
}

// The test clock's sleepers, kept in the clock itself.
struct TestClock::Sleeper {
  std::shared_ptr<WaitNode> node;
};

Clock::Instant TestClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> TestClock::sleepUntil(Instant deadline) {
  // Both callbacks use `this`, so the clock must outlive its sleepers.
  SleepAwaiter awaiter{[this](Instant at, std::shared_ptr<WaitNode> node) {
                         std::lock_guard lock(mutex_);
                         const auto id = nextId_++;
                         sleepers_.emplace(std::make_pair(at, id),
                                           std::make_shared<Sleeper>(Sleeper{std::move(node)}));
                         return id;
                       },
                       [this](std::uint64_t id) { remove(id); }, deadline <= now(), deadline,
                       nullptr};
  co_await awaiter;
}

void TestClock::remove(std::uint64_t id) {
  std::shared_ptr<Sleeper> removed;
  std::lock_guard lock(mutex_);
  for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
    if (it->first.second == id) {
      removed = std::move(it->second);
      sleepers_.erase(it);
      return;
    }
  }
}

void TestClock::advance(Duration by) {
  advanceTo(now() + by);
}

// With sleepers at 5 and 10, advanceTo(7) sets the time to 5, wakes the first, then stops at 7.
// The map is read afresh each round, so a sleeper added meanwhile and due by `instant` is woken
// too.
void TestClock::advanceTo(Instant instant) {
  for (;;) {
    std::shared_ptr<Sleeper> due;
    {
      std::lock_guard lock(mutex_);
      auto first = sleepers_.begin();
      if (first == sleepers_.end() || first->first.first > instant) {
        if (now_ < instant) now_ = instant;
        return;
      }
      // Time never runs back, even for a sleeper registered just after the clock had passed its
      // deadline.
      if (now_ < first->first.first) now_ = first->first.first;
      due = std::move(first->second);
      sleepers_.erase(first);
    }
    due->node->fire(WaitNode::woken);
  }
}

void TestClock::runAll() {
  Instant last;
  {
    std::lock_guard lock(mutex_);
    if (sleepers_.empty()) return;
    last = sleepers_.rbegin()->first.first;
  }
  advanceTo(last);
}

std::size_t TestClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

Clock::Instant ImmediateClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> ImmediateClock::sleepUntil(Instant deadline) {
  // Checked first, so a cancelled sleep leaves the time unmoved.
  checkCancellation();
  {
    std::lock_guard lock(mutex_);
    if (now_ < deadline) now_ = deadline;
  }
  co_return;
}

}  // namespace platform
