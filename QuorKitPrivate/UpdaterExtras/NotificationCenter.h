#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"

namespace UpdaterExtras {

// An in-process notification: a name and an object of any type.
struct Notification {
  std::string name;
  std::any object;
};

// Notifications within the process. Each stream gets the notifications of its name posted after
// it was made, in order; it ends when its consumer stops. Any thread may post.
class NotificationCenter final {
 public:
  void post(Notification notification);
  platform::AsyncStream<Notification> notifications(const std::string& name);

 private:
  struct Entry {
    std::uint64_t id;
    platform::AsyncStream<Notification>::Continuation continuation;
  };
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::string, std::vector<Entry>>> observers_ =
      std::make_shared<std::map<std::string, std::vector<Entry>>>();
  std::uint64_t nextId_ = 0;
};

// The registry's notification centre: the process's default centre live, a fresh private one in
// tests.
struct NotificationCenterClient {
  std::shared_ptr<NotificationCenter> center;

  static NotificationCenterClient liveValue();
  static NotificationCenterClient testValue();
  static constexpr std::string_view registryKey = "notificationCenter";
};

}  // namespace UpdaterExtras
