/*
 * Carries work from any thread to the thread that drains a run loop. A signalled source asks each
 * loop it belongs to for a perform() call, and the queued block checks membership again before it
 * runs the source. The main loop passes work to the main executor, while other loops use their own
 * queue, drained by runFor or runUntilStopped. Loops and sources each have a mutex, and the two
 * kinds are never held together, which rules out a lock-order deadlock.
 */
#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoop.h"

#include <chrono>
#include <vector>

#include "Platform/Concurrency/Executor.h"

namespace QuorKit {

void CFRunLoopSource::signal() {
  // The strong references outlive the lock on purpose: dropping the last one runs ~CFRunLoop,
  // which locks this same mutex.
  std::vector<std::shared_ptr<CFRunLoop>> loops;
  {
    std::lock_guard lock(mutex_);
    for (auto& [raw, weak] : loops_)
      if (auto loop = weak.lock()) loops.push_back(std::move(loop));
  }
  auto self = std::static_pointer_cast<CFRunLoopSource>(shared_from_this());
  for (auto& loop : loops) loop->sourceSignalled(self);
}

CFRunLoop::~CFRunLoop() {
  for (auto& [mode, set] : sources_)
    for (auto& s : set) {
      std::lock_guard lock(s->mutex_);
      s->loops_.erase(this);
    }
}

std::shared_ptr<CFRunLoop> CFRunLoop::current() {
  thread_local std::shared_ptr<CFRunLoop> loop = std::make_shared<CFRunLoop>(Kind::thread);
  return loop;
}

std::shared_ptr<CFRunLoop> CFRunLoop::main() {
  static std::shared_ptr<CFRunLoop> loop = std::make_shared<CFRunLoop>(Kind::main);
  return loop;
}

void CFRunLoop::perform(std::function<void()> work) {
  if (kind_ == Kind::main) {
    platform::mainExecutor().post(std::move(work));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void CFRunLoop::addSource(const std::shared_ptr<CFRunLoopSource>& source, std::string_view mode) {
  if (!source) return;
  {
    std::lock_guard lock(mutex_);
    auto it = sources_.find(mode);
    if (it == sources_.end())
      it = sources_.emplace(std::string(mode), std::set<std::shared_ptr<CFRunLoopSource>>{}).first;
    it->second.insert(source);
  }
  std::lock_guard lock(source->mutex_);
  // The loop owns its sources, so the way back must be weak or neither would be freed. A source
  // added in two modes has one entry here, so one signal queues one call.
  source->loops_[this] = weak_from_this();
}

void CFRunLoop::removeSource(const std::shared_ptr<CFRunLoopSource>& source,
                             std::string_view mode) {
  if (!source) return;
  bool stillHere = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = sources_.find(mode); it != sources_.end()) it->second.erase(source);
    // A source removed from one mode may remain in another, and must then stay registered to
    // receive signals.
    for (auto& [m, set] : sources_) stillHere = stillHere || set.count(source);
  }
  if (!stillHere) {
    std::lock_guard lock(source->mutex_);
    source->loops_.erase(this);
  }
}

bool CFRunLoop::containsSource(const std::shared_ptr<CFRunLoopSource>& source) const {
  std::lock_guard lock(mutex_);
  for (auto& [m, set] : sources_)
    if (set.count(source)) return true;
  return false;
}

void CFRunLoop::sourceSignalled(const std::weak_ptr<CFRunLoopSource>& weak) {
  // A source removed between the signal and the drain is not performed.
  perform([self = weak_from_this(), weak] {
    auto loop = self.lock();
    auto source = weak.lock();
    if (loop && source && loop->containsSource(source)) source->perform();
  });
}

std::size_t CFRunLoop::runFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // The predicate is tested before the clock, so a zero timeout still runs what is queued and
      // then returns.
      if (!wake_.wait_until(lock, deadline, [&] { return !queue_.empty() || stopped_; }))
        return ran;
      // Stop wins over queued work here, and clearing the flag lets the loop be run again.
      if (stopped_) {
        stopped_ = false;
        return ran;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // The mutex is free by now, so the work may itself call perform() or stop() on this loop.
    work();
    ++ran;
  }
}

void CFRunLoop::runUntilStopped() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || stopped_; });
      // Unlike runFor, this finishes the queue before it obeys stop().
      if (stopped_ && queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void CFRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace QuorKit
