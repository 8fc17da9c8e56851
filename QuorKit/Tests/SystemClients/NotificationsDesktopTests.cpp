#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "TestSupport/NotificationService.h"

namespace QuorKit {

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
  testsupport::NotificationService service;
  ASSERT_TRUE(service.registered());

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
}

}  // namespace
}  // namespace QuorKit
