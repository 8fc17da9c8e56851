#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.h"

namespace QuorKit {

struct DistributedNotification {
  std::string name;
  std::optional<std::string> object;
  std::map<std::string, std::string> userInfo;
  bool operator==(const DistributedNotification&) const = default;
};

// Notifications between parts of the program. Nothing else on the desktop posts the names Tavrel
// listens for, so the centre is in-process (no D-Bus signals): post() hands a notification to
// every stream of its name. The keyboard names (kTISNotify..., TextInputSourcesClient.h) are
// posted from XKB events while someone listens to them.
class DistributedNotificationCenter final {
 public:
  // The process's centre.
  static DistributedNotificationCenter& defaultCenter();
  DistributedNotificationCenter();
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  void post(const DistributedNotification& notification);
  // Unbounded; ends when its consumer stops. `keepAlive` is held as long as the stream lives
  // (the source of the notifications, for example).
  platform::AsyncStream<DistributedNotification> notifications(
      const std::string& name, std::shared_ptr<void> keepAlive = nullptr);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct DistributedNotificationCenterClient {
  std::function<platform::AsyncStream<DistributedNotification>(std::string name)> notifications;

  // The unimplemented value: reports, then returns a stream that never yields.
  DistributedNotificationCenterClient();
  static DistributedNotificationCenterClient liveValue();
  // Reports nothing: a stream of a private centre on which nothing is ever posted.
  static DistributedNotificationCenterClient testValue();
  static DistributedNotificationCenterClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "distributedNotificationCenterClient";
};

}  // namespace QuorKit
