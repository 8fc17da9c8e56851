#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <chrono>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/QtWait.h"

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

// The visible top-level windows of this process and the texts of their labels.
std::vector<std::pair<QString, QStringList>> shownWindows() {
  std::vector<std::pair<QString, QStringList>> shown;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    QStringList texts;
    for (const QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
    shown.emplace_back(window->windowTitle(), texts);
  }
  return shown;
}

// Without a notification service the message is still shown, in a window of its own that takes
// no focus; the caller still learns that no notification was shown.
TEST(NotificationsDesktop, WithoutAServiceTheMessageIsShownInAWindow) {
  QApplication application(argc, argv);
  const auto client = UserNotificationCenterClient::liveValue();
  const auto addFails = [&](const UNNotificationRequest& request) {
    try {
      platform::blockingWait(client.add(request));
    } catch (const UserNotificationError& error) {
      return error.name() == "org.freedesktop.DBus.Error.ServiceUnknown";
    }
    return false;
  };
  ASSERT_TRUE(addFails({"com.quenmoss.Tavrel.alert", {"Error", "", "First message."}}));
  ASSERT_TRUE(addFails(
      {"com.quenmoss.Tavrel.alert", {"Error", "Save failed", "The menu item is disabled."}}));
  const auto windows = shownWindows();
  // The same identifier replaces the window shown before.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].first, "Error");
  EXPECT_EQ(windows[0].second, (QStringList{"Error", "Save failed\nThe menu item is disabled."}));
  QWidget* shown = QApplication::topLevelWidgets().front();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) shown = window;
  EXPECT_TRUE(shown->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  // It goes when clicked.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(shown, &press);
  EXPECT_TRUE(testsupport::waitUntilDispatching([] { return shownWindows().empty(); },
                                                std::chrono::seconds(5)));
}

}  // namespace
}  // namespace QuorKit
