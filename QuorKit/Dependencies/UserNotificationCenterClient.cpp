#include "QuorKit/Dependencies/UserNotificationCenterClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <mutex>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/Logging/Logger.h"

namespace QuorKit {

namespace {

// clang-format off
constexpr const char* kService       = "org.freedesktop.Notifications";
constexpr const char* kPath          = "/org/freedesktop/Notifications";
constexpr const char* kInterface     = "org.freedesktop.Notifications";
constexpr const char* kApplication   = "Tavrel";
constexpr int         kCallTimeoutMs = 25000;
constexpr int         kDefaultExpiry = -1;  // the service decides
// clang-format on

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::notifications);
  return log;
}

// The service's id of the last notification shown per request identifier.
struct ShownNotifications {
  std::mutex mutex;
  std::map<std::string, std::uint32_t> ids;
};
ShownNotifications& shown() {
  static ShownNotifications table;
  return table;
}

// Blocking D-Bus calls are made on a pool thread; the caller waits without holding a thread.
template <class T>
platform::WithContinuationAwaiter<T> offMain(std::function<T()> call) {
  return platform::withContinuation<T>([call](platform::Continuation<T> done) {
    platform::backgroundExecutor().post([call, done] {
      try {
        if constexpr (std::is_void_v<T>) {
          call();
          done.resume();
        } else {
          done.resume(call());
        }
      } catch (...) {
        done.resumeThrowing(std::current_exception());
      }
    });
  });
}

QDBusMessage callService(const char* method, const QList<QVariant>& arguments) {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    const auto error = bus.lastError();
    throw UserNotificationError(
        error.isValid() ? error.name().toStdString() : "org.freedesktop.DBus.Error.Disconnected",
        "no session bus: " + error.message().toStdString());
  }
  auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  message.setArguments(arguments);
  return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

UserNotificationError errorOf(const QDBusMessage& reply) {
  return UserNotificationError(reply.errorName().toStdString(), reply.errorMessage().toStdString());
}

bool serviceIsPresent() {
  const auto reply = callService("GetCapabilities", {});
  if (reply.type() != QDBusMessage::ErrorMessage) return true;
  const auto name = reply.errorName();
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return false;
  }
  throw errorOf(reply);
}

void notify(const UNNotificationRequest& request) {
  std::uint32_t replaces = 0;
  {
    std::lock_guard lock(shown().mutex);
    if (auto it = shown().ids.find(request.identifier); it != shown().ids.end())
      replaces = it->second;
  }
  QString body = QString::fromStdString(request.content.body);
  if (!request.content.subtitle.empty()) {
    body = QString::fromStdString(request.content.subtitle) + (body.isEmpty() ? "" : "\n") + body;
  }
  QVariantMap hints;
  hints.insert("desktop-entry", QString::fromUtf8(platform::kTavrelBundleIdentifier.data(),
                                                  platform::kTavrelBundleIdentifier.size()));
  const auto reply =
      callService("Notify", {QString(kApplication), QVariant::fromValue(replaces), QString(),
                             QString::fromStdString(request.content.title), body, QStringList(),
                             hints, kDefaultExpiry});
  if (reply.type() == QDBusMessage::ErrorMessage) {
    logger().error("notification " + request.identifier + " not shown: " +
                   reply.errorName().toStdString() + " " + reply.errorMessage().toStdString());
    throw errorOf(reply);
  }
  if (reply.arguments().isEmpty()) return;
  std::lock_guard lock(shown().mutex);
  shown().ids[request.identifier] = reply.arguments().front().toUInt();
}

}  // namespace

UserNotificationCenterClient::UserNotificationCenterClient()
    : requestAuthorization([](UNAuthorizationOptions) -> platform::Task<bool> {
        co_await platform::resumeOnMain();
        platform::reportIssue(platform::detail::unimplementedMessage(
            "UserNotificationCenterClient.requestAuthorization"));
        throw platform::UnimplementedError("requestAuthorization");
      }),
      add([](UNNotificationRequest) -> platform::Task<void> {
        co_await platform::resumeOnMain();
        platform::reportIssue(
            platform::detail::unimplementedMessage("UserNotificationCenterClient.add"));
        throw platform::UnimplementedError("add");
      }) {}

UserNotificationCenterClient UserNotificationCenterClient::liveValue() {
  UserNotificationCenterClient client;
  client.requestAuthorization = [](UNAuthorizationOptions) -> platform::Task<bool> {
    co_await platform::resumeOnMain();
    // Named awaiters: g++ 12 destroys some temporaries of a co_await expression twice.
    auto query = offMain<bool>(serviceIsPresent);
    const bool granted = co_await query;
    co_await platform::resumeOnMain();
    co_return granted;
  };
  client.add = [](UNNotificationRequest request) -> platform::Task<void> {
    co_await platform::resumeOnMain();
    auto call = offMain<void>([request] { notify(request); });
    co_await call;
    co_await platform::resumeOnMain();
  };
  return client;
}

}  // namespace QuorKit
