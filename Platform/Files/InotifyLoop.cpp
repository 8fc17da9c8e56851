/*
 * Runs a step function on a thread that polls an inotify descriptor and an eventfd. Both
 * descriptors sit in a Shared block held by the object and by the thread, and close with its last
 * holder. start() works at most once, since a thread that has ended by itself stays joinable until
 * stop(). stop() sets the flag, wakes the poll and gives up the block, after which start() does
 * nothing.
 */
#include "Platform/Files/InotifyLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Concurrency/ThreadName.h"

namespace platform::files {

struct InotifyLoop::Shared {
  int inotifyFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> threadId{};
  ~Shared() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

InotifyLoop::InotifyLoop() : shared_(std::make_shared<Shared>()) {
  shared_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (shared_->inotifyFd < 0)
    throw std::system_error(errno, std::generic_category(), "inotify_init1");
  shared_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (shared_->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

InotifyLoop::~InotifyLoop() {
  stop();
}

int InotifyLoop::descriptor() const {
  return shared_ ? shared_->inotifyFd : -1;
}

void InotifyLoop::start(Step step, Deadline deadline) {
  if (!shared_ || thread_.joinable()) return;
  thread_ = std::thread([shared = shared_, step = std::move(step), deadline = std::move(deadline)] {
    platform::nameThisThread("inotify");
    shared->threadId.store(std::this_thread::get_id());
    while (!shared->stopping.load()) {
      int timeoutMs = -1;
      if (auto due = deadline()) {
        // Rounded up: 0.4 ms left must wait 1 ms, as a timeout of 0 would spin until the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        timeoutMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
      }
      pollfd fds[2] = {{shared->inotifyFd, POLLIN, 0}, {shared->wakeFd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMs);
      if (ready < 0 && errno != EINTR) break;
      if (shared->stopping.load() || (fds[1].revents & POLLIN)) break;
      const bool readable = ready > 0 && (fds[0].revents & POLLIN);
      // After a signal ready is -1 and no step runs; the loop goes round and computes the timeout
      // afresh.
      if (ready == 0 || readable) {
        if (!step(readable)) break;
      }
    }
  });
}

bool InotifyLoop::isLoopThread() const {
  return shared_ && shared_->threadId.load() == std::this_thread::get_id();
}

void InotifyLoop::stop() {
  if (!shared_) return;
  shared_->stopping.store(true);
  const std::uint64_t one = 1;
  // Without a deadline poll() waits for ever, so setting the flag alone would not end the thread.
  [[maybe_unused]] auto written = ::write(shared_->wakeFd, &one, sizeof one);
  if (thread_.joinable()) {
    if (isLoopThread()) {
      thread_.detach();  // the thread co-owns the descriptors and closes them when it ends
    } else {
      thread_.join();
    }
  }
  shared_.reset();
}

}  // namespace platform::files
