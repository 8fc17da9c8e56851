/*
 * Watches an open descriptor through inotify and calls one handler with the events gathered since
 * its last call. make() sets up the watch, and resume() starts the loop thread, which runs
 * readEvents(). That adds new bits to pending_ and schedules fire(), through the poster if there
 * is one; fire() moves them to current_, where the handler gets them with data(). mutex_ guards
 * the handler, the event bits and the flags, while lastSize_ and lastLinks_ belong to the loop
 * thread once it runs.
 */
#include "Platform/Files/ObjectSource.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/Files/InotifyLoop.h"
#include "Platform/Logging/Logger.h"

namespace platform::files {

namespace {

const Logger& logger() {
  static const Logger log(logs::fileEvents);
  return log;
}

// The source whose handler runs on this thread, so that cancel() from the handler does not wait
// for itself.
thread_local const ObjectSource* runningHandlerOf = nullptr;

// inotify has no events for growth or link count, so extend and link ask for broader ones, and
// readEvents() compares size and links and drops the bits not wanted.
std::uint32_t inotifyMask(std::uint32_t mask) {
  using namespace objectEvents;
  std::uint32_t out = 0;
  if (mask & deleted) out |= IN_DELETE_SELF;
  if (mask & write) out |= IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (mask & extend) out |= IN_MODIFY;
  if (mask & attrib) out |= IN_ATTRIB;
  if (mask & link) out |= IN_ATTRIB | IN_CREATE | IN_DELETE | IN_DELETE_SELF;
  if (mask & rename) out |= IN_MOVE_SELF;
  if (mask & revoke) out |= IN_UNMOUNT;
  return out;
}

}  // namespace

ObjectSource::ObjectSource(int descriptor, std::uint32_t mask, Poster poster)
    : descriptor_(descriptor), mask_(mask), poster_(std::move(poster)) {}

std::shared_ptr<ObjectSource> ObjectSource::inert() {
  return std::shared_ptr<ObjectSource>(new ObjectSource(-1, 0, nullptr));
}

std::shared_ptr<ObjectSource> ObjectSource::make(int descriptor, std::uint32_t mask,
                                                 Poster poster) {
  auto source =
      std::shared_ptr<ObjectSource>(new ObjectSource(descriptor, mask, std::move(poster)));
  source->arm();
  return source;
}

// Each failure is logged and leaves loop_ null, so make() still returns a source, but one that
// reports nothing.
void ObjectSource::arm() {
  const std::uint32_t watchMask = inotifyMask(mask_);
  if (descriptor_ < 0 || watchMask == 0) {
    logger().error("file-system source on descriptor " + std::to_string(descriptor_) +
                   " with events " + std::to_string(mask_) + " watches nothing");
    return;
  }
  // The source holds its own duplicate, so the caller may close the original; the 3 keeps it off
  // the standard streams' numbers.
  watchedFd_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
  if (watchedFd_ < 0) {
    logger().error("file-system source: descriptor " + std::to_string(descriptor_) + ": " +
                   std::strerror(errno));
    return;
  }
  try {
    loop_ = std::make_unique<InotifyLoop>();
  } catch (const std::system_error& error) {
    logger().error(std::string("file-system source: ") + error.what());
    return;
  }
  // inotify takes paths, and this link leads to the open file itself, even when it was renamed
  // since.
  const std::string link = "/proc/self/fd/" + std::to_string(watchedFd_);
  if (::inotify_add_watch(loop_->descriptor(), link.c_str(), watchMask) < 0) {
    logger().error("file-system source: cannot watch descriptor " + std::to_string(descriptor_) +
                   ": " + std::strerror(errno));
    loop_.reset();
    return;
  }
  struct stat st {};
  if (::fstat(watchedFd_, &st) == 0) {
    lastSize_ = st.st_size;
    lastLinks_ = st.st_nlink;
  }
}

ObjectSource::~ObjectSource() {
  cancel();
}

void ObjectSource::setEventHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ObjectSource::resume() {
  {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
  }
  if (!loop_) return;
  // Weak, so that the thread does not keep the source alive. If self becomes the last owner, the
  // destructor runs on the loop thread, where stop() detaches instead of joining.
  std::weak_ptr<ObjectSource> weak = weak_from_this();
  loop_->start(
      [weak](bool readable) {
        auto self = weak.lock();
        if (!self) return false;
        if (readable) self->readEvents();
        return !self->isCancelled();
      },
      [] { return std::optional<InotifyLoop::TimePoint>(); });
}

void ObjectSource::readEvents() {
  using namespace objectEvents;
  alignas(inotify_event) char buffer[16 * 1024];
  std::uint32_t events = 0;
  for (;;) {
    const ssize_t length = ::read(loop_->descriptor(), buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      const auto m = event->mask;
      if (m & IN_DELETE_SELF) events |= deleted | link;
      if (m & IN_MODIFY) events |= write;
      if (m & IN_ATTRIB) events |= attrib;
      if (m & IN_MOVE_SELF) events |= rename;
      if (m & IN_UNMOUNT) events |= revoke;
      // A folder's entries changed: that is a write of the folder; a sub-folder also changes
      // its link count.
      if (m & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
        events |= write;
        if (m & IN_ISDIR) events |= link;
      }
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  struct stat st {};
  if (::fstat(watchedFd_, &st) == 0) {
    // Growth from 100 bytes to 150 sets extend; a cut to 20 does not, and 20 is then the size to
    // compare with.
    if (S_ISREG(st.st_mode) && st.st_size > lastSize_ && lastSize_ >= 0) events |= extend;
    if (st.st_nlink != lastLinks_) events |= link;
    lastSize_ = st.st_size;
    lastLinks_ = st.st_nlink;
  }
  // A source for link alone also wakes on IN_ATTRIB after a mode change; no bit is left here then,
  // and nothing is posted.
  events &= mask_;
  if (!events) return;
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    pending_ |= events;
    if (!scheduled_) scheduled_ = post = true;
  }
  if (!post) return;
  if (poster_) {
    std::weak_ptr<ObjectSource> weak = weak_from_this();
    poster_([weak] {
      if (auto self = weak.lock()) self->fire();
    });
  } else {
    fire();
  }
}

void ObjectSource::fire() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the handler runs, so events that come meanwhile schedule a further call.
    scheduled_ = false;
    if (cancelled_ || !pending_) return;
    current_ = std::exchange(pending_, 0);
    handler = handler_;
    ++running_;
  }
  const auto* outer = std::exchange(runningHandlerOf, this);
  // Called without mutex_, which data() and cancel() take. With no handler set, the bits are
  // already taken and are lost.
  if (handler) handler();
  runningHandlerOf = outer;
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  idle_.notify_all();
}

// The order matters: cancelled_ turns queued fire() calls into no-ops, stopping the loop ends
// readEvents(), and the wait lets a handler on another thread finish. Only then is watchedFd_
// closed, since readEvents() uses it.
void ObjectSource::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  if (loop_) loop_->stop();
  if (runningHandlerOf != this) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }
  std::lock_guard lock(mutex_);
  if (watchedFd_ >= 0) {
    ::close(watchedFd_);
    watchedFd_ = -1;
  }
}

bool ObjectSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::uint32_t ObjectSource::data() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace platform::files
