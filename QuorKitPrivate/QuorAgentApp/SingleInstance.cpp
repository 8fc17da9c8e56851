#include "QuorKitPrivate/QuorAgentApp/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "Platform/Logging/Logger.h"

namespace QuorAgentApp {

namespace {

constexpr const char* kInterface = "com.quenmoss.AgentApplication";
constexpr const char* kPath = "/";

platform::Logger instanceLogger() {
  return platform::Logger(platform::logs::quorKitPrivate);
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QString busName, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), busName_(std::move(busName)) {}

SingleInstance::~SingleInstance() {
  if (owned_) {
    connection_.unregisterObject(kPath);
    connection_.unregisterService(busName_);
  }
}

SingleInstance::Outcome SingleInstance::claim(int handoverTimeoutMs) {
  if (!connection_.isConnected()) {
    instanceLogger().notice("no session bus: running without the single-instance check");
    return Outcome::primary;
  }
  // The object first, so a launch that finds the name finds the method too.
  const bool objectRegistered =
      connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
  if (objectRegistered && connection_.registerService(busName_)) {
    owned_ = true;
    return Outcome::primary;
  }
  if (objectRegistered) connection_.unregisterObject(kPath);

  auto call = QDBusMessage::createMethodCall(busName_, kPath, kInterface, "Reopen");
  // Events keep flowing while waiting, so an owner in this same process (tests) can answer.
  const auto reply = connection_.call(call, QDBus::BlockWithGui, handoverTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage) return Outcome::handedOver;
  instanceLogger().error("another instance owns " + busName_.toStdString() +
                         " but did not answer: " + reply.errorMessage().toStdString());
  return Outcome::failed;
}

void SingleInstance::Reopen() {
  // Answered at once; the reopening runs in the next turn of the event loop.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (onReopen) onReopen();
      },
      Qt::QueuedConnection);
}

}  // namespace QuorAgentApp
