#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <chrono>
#include <thread>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"
#include "Ulmora/Public/AXClient.h"

namespace QuorKitPrivate {
namespace {

using F = PermissionsFeature;
using Status = Permission::Status;

// The session's org.a11y.Status IsEnabled switch, through plain calls: a QDBusInterface would
// introspect the bus first and leave its generated meta-object in the connection's cache.
QDBusMessage statusCall(const char* method) {
  auto message = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                "org.freedesktop.DBus.Properties", method);
  message << QString("org.a11y.Status") << QString("IsEnabled");
  return message;
}

std::optional<bool> accessibilityEnabled() {
  const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(statusCall("Get"));
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toBool();
}

bool setAccessibilityEnabled(bool on) {
  QDBusMessage message = statusCall("Set");
  message << QVariant::fromValue(QDBusVariant(on));
  const QDBusReply<void> reply = QDBusConnection::sessionBus().call(message);
  return reply.isValid();
}

TEST(AccessibilityPermissionOnTheBus, RequestingAccessSwitchesTheBusOnAndThePollSeesIt) {
  ASSERT_EQ(accessibilityEnabled(), true) << "the session starts with accessibility on";
  ASSERT_TRUE(setAccessibilityEnabled(false));
  ASSERT_EQ(accessibilityEnabled(), false);

  auto clock = std::make_shared<platform::TestClock>();
  platform::TestStore<F::State, F::Action> store(
      F::State({{Permission::Kind::accessibility, "Menus.", true, std::nullopt}}), &F::reduce,
      [clock](platform::DependencyValues& v) {
        v.set<Ulmora::AXClientKey>(Ulmora::AXClientKey::liveValue());
        v.set<platform::ContinuousClockKey>(clock);
      });
  store.send(F::onAppear{},
             [](F::State& s) { s.permissions[0].permission.status = Status::denied; });
  store.send(F::authorizeButtonClicked{Permission::Kind::accessibility},
             [](F::State& s) { s.permissions[0].permission.status = Status::inProgress; });
  EXPECT_EQ(accessibilityEnabled(), true) << "the request switches accessibility on";
  clock->advance(std::chrono::seconds(1));
  store.receive(F::pollingEnded{},
                [](F::State& s) { s.permissions[0].permission.status = Status::granted; });
  EXPECT_TRUE(setAccessibilityEnabled(true));
}

}  // namespace
}  // namespace QuorKitPrivate
