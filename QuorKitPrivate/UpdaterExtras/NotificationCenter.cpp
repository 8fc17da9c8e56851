/*
 * Passes each posted notification to the streams registered under its name. A stream's entry goes
 * into a shared table when the stream is made, and its termination handler takes it out again by
 * id. One mutex guards the table and the id counter.
 */
#include "QuorKitPrivate/UpdaterExtras/NotificationCenter.h"

#include <algorithm>

namespace UpdaterExtras {

void NotificationCenter::post(Notification notification) {
  std::vector<platform::AsyncStream<Notification>::Continuation> targets;
  {
    std::lock_guard lock(*mutex_);
    auto it = observers_->find(notification.name);
    if (it == observers_->end()) return;
    for (auto& entry : it->second) targets.push_back(entry.continuation);
  }
  // Outside the lock: a yield may run a termination handler that takes it.
  for (auto& continuation : targets) continuation.yield(notification);
}

platform::AsyncStream<Notification> NotificationCenter::notifications(const std::string& name) {
  auto [stream, continuation] = platform::AsyncStream<Notification>::makeStream();
  std::uint64_t id;
  {
    std::lock_guard lock(*mutex_);
    id = nextId_++;
    (*observers_)[name].push_back({id, continuation});
  }
  // The table is held weakly, so a handler that outlives the centre finds it gone and does
  // nothing; the mutex is shared, so it stays valid for the handler.
  std::weak_ptr<std::map<std::string, std::vector<Entry>>> observers = observers_;
  auto mutex = mutex_;
  continuation.onTermination([observers, mutex, name, id](platform::StreamTermination) {
    auto table = observers.lock();
    if (!table) return;
    std::lock_guard lock(*mutex);
    auto& entries = (*table)[name];
    std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
  });
  return std::move(stream);
}

NotificationCenterClient NotificationCenterClient::liveValue() {
  // Made on the first call and shared by all later ones.
  static auto center = std::make_shared<NotificationCenter>();
  return {center};
}

NotificationCenterClient NotificationCenterClient::testValue() {
  return {std::make_shared<NotificationCenter>()};
}

}  // namespace UpdaterExtras
