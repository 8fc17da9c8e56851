#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/QtWait.h"

namespace QuorKit {

namespace {

int argc = 1;
char name[] = "notifications-test";
char* argv[] = {name, nullptr};

// The messages every logger writes at error level or above while it lives.
class ErrorLog final {
 public:
  ErrorLog() { platform::setLogSinkForTesting(&record, this); }
  ~ErrorLog() { platform::setLogSinkForTesting(nullptr, nullptr); }
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void record(void* context, platform::LogLevel level, std::string_view, std::string_view,
                     std::string_view message) {
    if (level < platform::LogLevel::error) return;
    auto* self = static_cast<ErrorLog*>(context);
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(NotificationsDesktop, ANotificationReachesTheServiceOnTheSessionBus) {
  QCoreApplication application(argc, argv);
  const auto client = UserNotificationCenterClient::liveValue();

  // No service yet and no widget application to show a window in: not authorised, and adding
  // fails with the bus's error, said once in the log.
  EXPECT_FALSE(
      platform::blockingWait(client.requestAuthorization({UNAuthorizationOptions::alert})));
  {
    ErrorLog errors;
    try {
      platform::blockingWait(client.add({"com.quenmoss.Tavrel.alert", {"Error", "", "nothing"}}));
      ADD_FAILURE() << "added without a service";
    } catch (const UserNotificationError& error) {
      EXPECT_EQ(error.name(), "org.freedesktop.DBus.Error.ServiceUnknown");
    }
    const auto logged = errors.lines();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("com.quenmoss.Tavrel.alert was shown nowhere"), std::string::npos)
        << logged[0];
  }

  // The service runs on a thread of its own: the test's thread waits in blockingWait.
  testsupport::NotificationService service;
  ASSERT_TRUE(service.registered());

  EXPECT_TRUE(platform::blockingWait(client.requestAuthorization({UNAuthorizationOptions::alert})));
  EXPECT_EQ(
      platform::blockingWait(client.add(
          {"com.quenmoss.Tavrel.alert", {"Error", "Save failed", "The menu item is disabled."}})),
      NotificationShownIn::notificationService);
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

// The visible message window: the one top-level window shown.
QWidget* shownMessageWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) return window;
  return nullptr;
}

// Without a notification service the message is still shown, in a window of its own that takes
// no focus; the caller learns where, and the log holds no error: the message was shown.
TEST(NotificationsDesktop, WithoutAServiceTheMessageIsShownInAWindow) {
  QApplication application(argc, argv);
  const auto client = UserNotificationCenterClient::liveValue();
  ErrorLog errors;
  for (const UNNotificationRequest& request :
       {UNNotificationRequest{"com.quenmoss.Tavrel.alert", {"Error", "", "First message."}},
        UNNotificationRequest{"com.quenmoss.Tavrel.alert",
                              {"Error", "Save failed", "The menu item is disabled."}}}) {
    EXPECT_EQ(platform::blockingWait(client.add(request)), NotificationShownIn::ownWindow);
  }
  EXPECT_EQ(errors.lines(), std::vector<std::string>{});
  const auto windows = shownWindows();
  // The same identifier replaces the window shown before.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].first, "Error");
  EXPECT_EQ(windows[0].second, (QStringList{"Error", "Save failed\nThe menu item is disabled."}));
  QWidget* shown = shownMessageWindow();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  // It goes when clicked.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(shown, &press);
  EXPECT_TRUE(testsupport::waitUntilDispatching([] { return shownWindows().empty(); },
                                                std::chrono::seconds(5)));
}

// A message of several lines (the settings notice names a whole path) is shown whole: the window
// is as high as its text wrapped at the window's width.
TEST(NotificationsDesktop, AMessageWindowShowsEveryLineOfItsText) {
  QApplication application(argc, argv);
  const auto client = UserNotificationCenterClient::liveValue();
  const std::string body =
      "Its settings file could not be read ([json.exception.parse_error.101] parse error at line "
      "3, column 14: syntax error while parsing object - unexpected end of input; expected string "
      "literal), so Tavrel started with default settings; the old file is now "
      "/home/someone/.config/com.quenmoss.Tavrel/com.quenmoss.Tavrel.json.corrupt-20261215T215122Z"
      ". Analytics stay off until you switch them on.";
  ASSERT_EQ(platform::blockingWait(client.add({"settingsSetAside", {"Settings Reset", "", body}})),
            NotificationShownIn::ownWindow);
  QWidget* window = shownMessageWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return window->isVisible(); },
                                                std::chrono::seconds(5)));
  const QLabel* text = nullptr;
  for (const QLabel* label : window->findChildren<QLabel*>())
    if (label->wordWrap()) text = label;
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->text().toStdString(), body);
  const int needed = text->heightForWidth(text->width());
  // Wrapped, not on one line cut at the window's edge.
  EXPECT_GT(needed, 3 * text->fontMetrics().lineSpacing());
  EXPECT_GE(text->height(), needed) << "the label is " << text->width() << "x" << text->height();
  EXPECT_TRUE(window->rect().contains(text->geometry()))
      << "the label reaches past the window's " << window->width() << "x" << window->height();
  window->close();
}

}  // namespace
}  // namespace QuorKit
