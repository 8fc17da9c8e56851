#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

struct UNAuthorizationOptions {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t badge = 1;
  static constexpr std::uint32_t sound = 2;
  static constexpr std::uint32_t alert = 4;
  bool operator==(const UNAuthorizationOptions&) const = default;
};

struct UNNotificationContent {
  std::string title;
  std::string subtitle;  // shown as the first line of the body
  std::string body;
  bool operator==(const UNNotificationContent&) const = default;
};

// A request with an identifier already shown replaces that notification.
struct UNNotificationRequest {
  std::string identifier;
  UNNotificationContent content;
  bool operator==(const UNNotificationRequest&) const = default;
};

// A failed call of the notification service, with the D-Bus error name
// ("org.freedesktop.DBus.Error.NoReply").
class UserNotificationError final : public std::runtime_error {
 public:
  UserNotificationError(std::string name, const std::string& message)
      : std::runtime_error(name + ": " + message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Where `add` showed a message.
enum class NotificationShownIn {
  notificationService,  // the desktop's notification service
  ownWindow,            // without a service: a message window of Tavrel's own
};

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). Both operations start and end on the main executor; the D-Bus call itself
// is made off it.
struct UserNotificationCenterClient {
  // The service asks nobody: true when a notification service is on the session bus, false when
  // none is. Fails with UserNotificationError when the bus cannot be reached.
  std::function<platform::Task<bool>(UNAuthorizationOptions)> requestAuthorization;
  // Without a service on the bus the message shows in a window of Tavrel's own. Fails with
  // UserNotificationError only when the message was shown nowhere (the service answered with an
  // error; no service and no widget application to show a window in).
  std::function<platform::Task<NotificationShownIn>(UNNotificationRequest)> add;

  UserNotificationCenterClient();  // the unimplemented value
  static UserNotificationCenterClient liveValue();
  static UserNotificationCenterClient testValue() { return UserNotificationCenterClient{}; }
  static UserNotificationCenterClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "userNotificationsClient";
};

}  // namespace QuorKit
