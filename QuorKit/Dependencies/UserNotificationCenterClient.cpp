#include "QuorKit/Dependencies/UserNotificationCenterClient.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantMap>
#include <algorithm>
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
// The message window without a service: long enough to read, as a notification stays.
constexpr int         kShownMinMs    = 6000;
constexpr int         kShownPerCharMs = 60;
constexpr int         kShownMaxMs    = 20000;
constexpr int         kMessageWidth  = 420;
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

// The subtitle as the first line of the body.
QString bodyText(const UNNotificationContent& content) {
  QString body = QString::fromStdString(content.body);
  if (content.subtitle.empty()) return body;
  return QString::fromStdString(content.subtitle) + (body.isEmpty() ? "" : "\n") + body;
}

bool isMissingService(const std::string& errorName) {
  return errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

bool serviceIsPresent() {
  const auto reply = callService("GetCapabilities", {});
  if (reply.type() != QDBusMessage::ErrorMessage) return true;
  const auto name = reply.errorName();
  if (isMissingService(name.toStdString())) return false;
  throw errorOf(reply);
}

void notify(const UNNotificationRequest& request) {
  std::uint32_t replaces = 0;
  {
    std::lock_guard lock(shown().mutex);
    if (auto it = shown().ids.find(request.identifier); it != shown().ids.end())
      replaces = it->second;
  }
  const QString body = bodyText(request.content);
  QVariantMap hints;
  hints.insert("desktop-entry", QString::fromUtf8(platform::kTavrelBundleIdentifier.data(),
                                                  platform::kTavrelBundleIdentifier.size()));
  const auto reply =
      callService("Notify", {QString(kApplication), QVariant::fromValue(replaces), QString(),
                             QString::fromStdString(request.content.title), body, QStringList(),
                             hints, kDefaultExpiry});
  if (reply.type() == QDBusMessage::ErrorMessage) throw errorOf(reply);
  if (reply.arguments().isEmpty()) return;
  std::lock_guard lock(shown().mutex);
  shown().ids[request.identifier] = reply.arguments().front().toUInt();
}

// Without a notification service the message is shown in a window of Tavrel's own, where a
// notification would be: on top, near the top of the screen the pointer is on. Like a
// notification it never takes the focus (the person keeps typing into the application they were
// in), so it goes after its time or on a click, and the next message of its kind replaces it.
class MessageWindow final : public QFrame {
 public:
  MessageWindow(const QString& title, const QString& body)
      : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setWindowTitle(title);
    setAccessibleName(title);
    setAccessibleDescription(body);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* text = new QLabel(body, this);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(heading);
    layout->addWidget(text);
    // As high as the text wrapped at this width: adjustSize() would take the height the text
    // needs at its own preferred width, wider than this, and cut the lines beyond it.
    setFixedSize(kMessageWidth, heightForWidth(kMessageWidth));
    timer_.setSingleShot(true);
    timer_.setInterval(
        std::clamp(kShownMinMs + kShownPerCharMs * int(body.size()), kShownMinMs, kShownMaxMs));
    QObject::connect(&timer_, &QTimer::timeout, this, &QWidget::close);
  }

  void present() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - width()) / 2, area.y() + area.height() / 6);
    }
    show();
    raise();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    timer_.start();
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { close(); }
  // Kept while the pointer rests on it: the person is reading.
  void enterEvent(QEnterEvent*) override { timer_.stop(); }
  void leaveEvent(QEvent*) override { timer_.start(); }

 private:
  QTimer timer_;
};

// The message window shown per request identifier.
std::map<std::string, QPointer<MessageWindow>>& messageWindows() {
  static std::map<std::string, QPointer<MessageWindow>> windows;
  return windows;
}

// On the main thread; false without a widget application (a tool, a test's core application),
// which has nowhere to show it.
bool showMessageWindow(const UNNotificationRequest& request) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString body = bodyText(request.content);
  auto& shownWindow = messageWindows()[request.identifier];
  if (shownWindow) shownWindow->close();
  shownWindow = new MessageWindow(QString::fromStdString(request.content.title), body);
  shownWindow->present();
  logger().info("no notification service: notification " + request.identifier +
                " shown in a window of Tavrel's own");
  return true;
}

}  // namespace

UserNotificationCenterClient::UserNotificationCenterClient()
    : requestAuthorization([](UNAuthorizationOptions) -> platform::Task<bool> {
        co_await platform::resumeOnMain();
        platform::reportIssue(platform::detail::unimplementedMessage(
            "UserNotificationCenterClient.requestAuthorization"));
        throw platform::UnimplementedError("requestAuthorization");
      }),
      add([](UNNotificationRequest) -> platform::Task<NotificationShownIn> {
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
  client.add = [](UNNotificationRequest request) -> platform::Task<NotificationShownIn> {
    co_await platform::resumeOnMain();
    auto call = offMain<void>([request] { notify(request); });
    std::exception_ptr failure;
    std::string reason;
    bool serviceMissing = false;
    try {
      co_await call;
    } catch (const UserNotificationError& error) {
      failure = std::current_exception();
      reason = error.what();
      serviceMissing = isMissingService(error.name());
    }
    co_await platform::resumeOnMain();
    if (!failure) co_return NotificationShownIn::notificationService;
    if (serviceMissing && showMessageWindow(request)) co_return NotificationShownIn::ownWindow;
    logger().error("notification " + request.identifier + " was shown nowhere: " + reason);
    std::rethrow_exception(failure);
  };
  return client;
}

}  // namespace QuorKit
