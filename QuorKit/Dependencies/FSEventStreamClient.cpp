/*
 * Offers a folder-tree watcher as a stream that is created, given an executor, started and
 * stopped. Batches from the watcher reach a handler, which calls the callback directly or posts
 * the batch to the executor. The stream and the handler share one Delivery, whose mutex guards the
 * callback, the executor and the stopped mark, so stopping also silences batches that are already
 * posted.
 */
#include "QuorKit/Dependencies/FSEventStreamClient.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "Platform/Files/TreeWatcher.h"
#include "Platform/Logging/Logger.h"

namespace QuorKit {

namespace {

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::fileEvents);
  return log;
}

// What the watcher's thread and posted jobs reach; cleared by stop().
struct Delivery {
  std::mutex mutex;
  FSEventStreamCallback callback;
  platform::Executor* executor = nullptr;
  bool stopped = false;

  // Hands out a copy so that the callback runs with the mutex free. A callback may call stop(),
  // which locks the same non-recursive mutex.
  FSEventStreamCallback current() {
    std::lock_guard lock(mutex);
    return stopped ? nullptr : callback;
  }
};

}  // namespace

class FSEventStream final {
 public:
  FSEventStream(std::shared_ptr<platform::files::TreeWatcher> watcher,
                std::shared_ptr<Delivery> delivery)
      : watcher_(std::move(watcher)), delivery_(std::move(delivery)) {}
  // After an explicit stop() this runs it a second time, so stop() has to stay repeatable.
  ~FSEventStream() { stop(); }

  void setExecutor(platform::Executor* executor) {
    std::lock_guard lock(delivery_->mutex);
    delivery_->executor = executor;
  }
  bool start() { return watcher_->start(); }
  void stop() {
    FSEventStreamCallback dropped;
    {
      // The mark is set before the watcher is stopped, so batches that arrive meanwhile find no
      // callback. The lock ends before watcher_->stop(), because the handler needs the same mutex
      // to finish.
      std::lock_guard lock(delivery_->mutex);
      delivery_->stopped = true;
      // Released outside the lock: the callback may own anything, this stream included.
      dropped = std::move(delivery_->callback);
    }
    watcher_->stop();
  }

 private:
  std::shared_ptr<platform::files::TreeWatcher> watcher_;
  std::shared_ptr<Delivery> delivery_;
};

FSEventStreamClient FSEventStreamClient::liveValue() {
  FSEventStreamClient client;
  client.create = [](FSEventStreamCallback callback, std::vector<std::string> paths,
                     FSEventStreamEventId since, double latency,
                     std::uint32_t flags) -> FSEventStreamRef {
    if (since != kFSEventStreamEventIdSinceNow) {
      logger().error("file event stream: no history to replay from event " + std::to_string(since));
      return nullptr;
    }
    // Checked before the conversion below, since NaN or infinity has no value in whole
    // nanoseconds. Zero is accepted.
    if (!std::isfinite(latency) || latency < 0) {
      logger().error("file event stream: invalid latency " + std::to_string(latency));
      return nullptr;
    }
    auto delivery = std::make_shared<Delivery>();
    delivery->callback = std::move(callback);
    // Seconds become nanoseconds: 0.5 gives 500,000,000. Only three flag bits are read, so 0x12
    // turns on fileEvents and noDefer and leaves watchRoot off.
    platform::files::TreeWatcher::Options options{
        .roots = std::move(paths),
        .latency = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(latency)),
        .fileEvents = (flags & FSEventStreamCreateFlags::fileEvents) != 0,
        .noDefer = (flags & FSEventStreamCreateFlags::noDefer) != 0,
        .watchRoot = (flags & FSEventStreamCreateFlags::watchRoot) != 0,
    };
    // Weak, so that neither the handler nor a job still waiting on an executor keeps the Delivery
    // alive after its stream is gone.
    std::weak_ptr<Delivery> weak = delivery;
    auto handler = [weak](std::vector<FSEventStreamEvent> events) {
      auto target = weak.lock();
      if (!target) return;
      platform::Executor* executor;
      {
        // Only the pointer is copied under the lock. The stream does not own the executor, which
        // must therefore outlive its use here.
        std::lock_guard lock(target->mutex);
        executor = target->executor;
      }
      if (!executor) {
        if (auto callback = target->current()) callback(std::move(events));
        return;
      }
      // The callback is looked up when the job runs, not when it is posted, so a batch posted
      // before stop() but run after it is dropped.
      executor->post([weak, events = std::move(events)]() mutable {
        auto delivery = weak.lock();
        if (!delivery) return;
        if (auto callback = delivery->current()) callback(std::move(events));
      });
    };
    try {
      auto watcher = platform::files::TreeWatcher::create(std::move(options), std::move(handler));
      return std::make_shared<FSEventStream>(std::move(watcher), std::move(delivery));
    } catch (const std::system_error& error) {
      logger().error(std::string("file event stream: ") + error.what());
      return nullptr;
    }
  };
  client.setDispatchQueue = [](FSEventStreamRef stream, platform::Executor* executor) {
    if (stream) stream->setExecutor(executor);
  };
  client.start = [](FSEventStreamRef stream) { return stream && stream->start(); };
  client.stop = [](FSEventStreamRef stream) {
    if (stream) stream->stop();
  };
  return client;
}

}  // namespace QuorKit
