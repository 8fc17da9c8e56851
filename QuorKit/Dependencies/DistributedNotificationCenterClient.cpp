/*
 * Delivers named notifications within the process: posting yields to each stream registered under
 * that name. The live client also ties a shared keyboard watch to streams for the two keyboard
 * names, and that watch posts to the default center. A stream's termination handler removes its
 * observer and holds the watch, so the watch can end once no listener needs it. The unimplemented
 * and test clients give silent streams instead.
 */
#include "QuorKit/Dependencies/DistributedNotificationCenterClient.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"

namespace QuorKit {

using Stream = platform::AsyncStream<DistributedNotification>;

// Held through a shared_ptr apart from the center, so that a termination handler can check whether
// it still exists after the center is gone.
struct DistributedNotificationCenter::State {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::pair<std::string, Stream::Continuation>> observers;
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  static auto* center = new DistributedNotificationCenter();  // lives until the process ends
  return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : state_(std::make_shared<State>()) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

void DistributedNotificationCenter::post(const DistributedNotification& notification) {
  // Matching continuations are copied under the lock and yielded to after its release. A stream
  // that terminates meanwhile runs a handler that takes this same non-recursive mutex, which would
  // deadlock if it were still held.
  std::vector<Stream::Continuation> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, observer] : state_->observers) {
      if (observer.first == notification.name) targets.push_back(observer.second);
    }
  }
  for (const auto& target : targets) target.yield(notification);
}

Stream DistributedNotificationCenter::notifications(const std::string& name,
                                                    std::shared_ptr<void> keepAlive) {
  auto [stream, continuation] = Stream::makeStream();
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    // Ids count up and are not reused, so two listeners of one name have separate entries and each
    // termination erases only its own.
    id = state_->nextId++;
    state_->observers.emplace(id, std::make_pair(name, continuation));
  }
  std::weak_ptr<State> weak = state_;
  // The state is captured weakly because it stores the continuation this handler is attached to; a
  // strong capture could keep both alive forever. `keepAlive` is not used in the body: capturing
  // it is what extends its lifetime.
  continuation.onTermination([weak, id, keepAlive](platform::StreamTermination) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->observers.erase(id);
    }
  });
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(stream);
}

namespace {

// A stream that never yields: its producer is kept but never used.
Stream silentStream() {
  auto center = std::make_shared<DistributedNotificationCenter>();
  auto stream = center->notifications("");
  return stream;
}

// One XKB watch for all listeners of the keyboard names, alive while any listens.
std::shared_ptr<void> keyboardWatch() {
  static std::mutex mutex;
  static std::weak_ptr<void> shared;
  std::lock_guard lock(mutex);
  // Checked and set under one lock, so two first listeners on different threads cannot start two
  // watches. Once the last holder lets go, lock() gives null and the next listener starts a new
  // watch.
  if (auto watch = shared.lock()) return watch;
  auto watch = xkb::watchKeyboard([](bool enabledChanged, bool selectedChanged) {
    auto& center = DistributedNotificationCenter::defaultCenter();
    // The flags are independent: a change that sets both posts two notifications, the enabled one
    // first.
    if (enabledChanged) center.post({kTISNotifyEnabledKeyboardInputSourcesChanged, {}, {}});
    if (selectedChanged) center.post({kTISNotifySelectedKeyboardInputSourceChanged, {}, {}});
  });
  shared = watch;
  return watch;
}

}  // namespace

DistributedNotificationCenterClient::DistributedNotificationCenterClient()
    : notifications([](std::string) {
        // Reports when called, not when constructed, so liveValue and testValue can build on this
        // constructor without raising an issue.
        platform::reportIssue(platform::detail::unimplementedMessage(
            "DistributedNotificationCenterClient.notifications"));
        return silentStream();
      }) {}

DistributedNotificationCenterClient DistributedNotificationCenterClient::liveValue() {
  DistributedNotificationCenterClient client;
  client.notifications = [](std::string name) {
    std::shared_ptr<void> source;
    // Other names leave `source` null and receive only what is posted to the default center.
    if (name == kTISNotifyEnabledKeyboardInputSourcesChanged ||
        name == kTISNotifySelectedKeyboardInputSourceChanged) {
      source = keyboardWatch();
    }
    return DistributedNotificationCenter::defaultCenter().notifications(name, std::move(source));
  };
  return client;
}

DistributedNotificationCenterClient DistributedNotificationCenterClient::testValue() {
  DistributedNotificationCenterClient client;
  // Replaces the reporting default, so a test can listen without raising an issue.
  client.notifications = [](std::string) { return silentStream(); };
  return client;
}

}  // namespace QuorKit
