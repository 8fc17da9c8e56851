/*
 * Passes functions to one serving thread through a locked queue, with an eventfd to wake its poll.
 * That thread has to clear the wake-ups before it takes the work: the other way round, a post
 * between the two steps would lose its wake-up and lie in the queue unseen.
 */
#include "Platform/Concurrency/WorkQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace platform {

WorkQueue::WorkQueue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WorkQueue::~WorkQueue() {
  ::close(fd_);
}

void WorkQueue::post(std::function<void()> work) {
  {
    // The test of finished_ and the push share one lock, so finish() either finds the work or
    // post() sees the end.
    std::unique_lock lock(mutex_);
    if (!finished_) {
      queue_.push_back(std::move(work));
      lock.unlock();
      wake();
      return;
    }
  }
  std::lock_guard late(lateMutex_);
  work();
}

void WorkQueue::wake() {
  const std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::vector<std::function<void()>> WorkQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void WorkQueue::clearWakeUps() {
  // An event descriptor without EFD_SEMAPHORE hands out its whole count in one read.
  std::uint64_t count = 0;
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void WorkQueue::finish() {
  std::vector<std::function<void()>> rest;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    rest.swap(queue_);
  }
  std::lock_guard late(lateMutex_);
  for (auto& work : rest) work();
}

}  // namespace platform
