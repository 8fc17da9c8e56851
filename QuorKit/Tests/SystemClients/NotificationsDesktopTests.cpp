#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <mutex>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"

namespace QuorKit {

// A notification service of the test's own, which records what it is asked to show.
class RecordingNotificationService final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString application;
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
  };
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 public slots:
  uint Notify(const QString& application, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints, int) {
    std::lock_guard lock(mutex_);
    shown_.push_back({application, replaces, summary, body, hints});
    return replaces ? replaces : static_cast<uint>(100 + shown_.size());
  }
  QStringList GetCapabilities() { return {"body"}; }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

namespace {

int argc = 1;
char name[] = "notifications-test";
char* argv[] = {name, nullptr};

TEST(NotificationsDesktop, ANotificationReachesTheServiceOnTheSessionBus) {
  QCoreApplication application(argc, argv);
  const auto client = UserNotificationCenterClient::liveValue();

  // No service yet: not authorised, and adding fails with the bus's error.
  EXPECT_FALSE(
      platform::blockingWait(client.requestAuthorization({UNAuthorizationOptions::alert})));
  try {
    platform::blockingWait(client.add({"com.quenmoss.Tavrel.alert", {"Error", "", "nothing"}}));
    ADD_FAILURE() << "added without a service";
  } catch (const UserNotificationError& error) {
    EXPECT_EQ(error.name(), "org.freedesktop.DBus.Error.ServiceUnknown");
  }

  // The service runs on a thread of its own: the test's thread waits in blockingWait.
  QThread serviceThread;
  RecordingNotificationService service;
  service.moveToThread(&serviceThread);
  serviceThread.start();
  auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-service");
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

  EXPECT_TRUE(platform::blockingWait(client.requestAuthorization({UNAuthorizationOptions::alert})));
  platform::blockingWait(client.add(
      {"com.quenmoss.Tavrel.alert", {"Error", "Save failed", "The menu item is disabled."}}));
  platform::blockingWait(client.add({"com.quenmoss.Tavrel.alert", {"Error", "", "Second"}}));
  platform::blockingWait(client.add({"other", {"Other", "", ""}}));

  const auto shown = service.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].application, "Tavrel");
  EXPECT_EQ(shown[0].summary, "Error");
  EXPECT_EQ(shown[0].body, "Save failed\nThe menu item is disabled.");
  EXPECT_EQ(shown[0].replaces, 0u);
  EXPECT_EQ(shown[0].hints.value("desktop-entry").toString(), "com.quenmoss.Tavrel");
  // The same identifier replaces the notification shown before; another one does not.
  EXPECT_EQ(shown[1].replaces, 101u);
  EXPECT_EQ(shown[2].replaces, 0u);

  bus.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("notification-service");
  serviceThread.quit();
  serviceThread.wait();
}

}  // namespace
}  // namespace QuorKit

#include "NotificationsDesktopTests.moc"
