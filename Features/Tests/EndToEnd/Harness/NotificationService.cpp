/*
 * Answers the desktop's notification calls on the session bus and keeps what each one said. An
 * object whose slots are exported over D-Bus is moved to a thread of its own, so calls are served
 * there while the test's thread reads the record. A mutex guards the one list that both threads
 * touch. Construction exports the object before it claims the name and destruction gives the name
 * up first, so whoever finds the name finds an object behind it.
 */
#include "Features/Tests/EndToEnd/Harness/NotificationService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <mutex>
#include <stdexcept>

namespace e2e {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kConnection = "e2e-notification-service";

// QCoreApplication keeps references to these, so they must live as long as it does and cannot be
// locals of the constructor.
int argc = 1;
char argv0[] = "tavrel-e2e";
char* argv[] = {argv0, nullptr};

}  // namespace

// Its slots are the service's methods (exported by name).
class RecordingNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<NotificationService::Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 public slots:
  uint Notify(const QString& application, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    std::lock_guard lock(mutex_);
    shown_.push_back({application.toStdString(), summary.toStdString(), body.toStdString()});
    // A fresh notification gets the new length of the list as its id, so ids start at 1 and 0
    // keeps its meaning of "replaces nothing". Replacements are recorded too: after one fresh
    // call, a call replacing 1 returns 1, and the next fresh one gets 3.
    return replaces != 0 ? replaces : static_cast<uint>(shown_.size());
  }
  QStringList GetCapabilities() { return {"body"}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = "e2e";
    version = "1";
    specVersion = "1.2";
    return "e2e notifications";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<NotificationService::Shown> shown_;
};

// The service's object lives on a thread with an event loop of its own: the test's thread only
// polls and waits.
struct NotificationService::Running {
  QThread thread;
  RecordingNotifications service;
};

NotificationService::NotificationService() : running_(std::make_unique<Running>()) {
  if (QCoreApplication::instance() == nullptr) {
    // Made at most once here and never deleted, so it outlives every service of the process.
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
  }
  // D-Bus calls run on the thread the object belongs to; left on the test's thread they would wait
  // while the test does.
  running_->service.moveToThread(&running_->thread);
  running_->thread.start();
  auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
  if (!bus.registerObject(kPath, &running_->service, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(kService)) {
    // The throw destroys running_, and a QThread must have finished before it is destroyed.
    running_->thread.quit();
    running_->thread.wait();
    throw std::runtime_error("cannot own " + std::string(kService) + " on the session bus");
  }
}

NotificationService::~NotificationService() {
  auto bus = QDBusConnection(kConnection);
  bus.unregisterService(kService);
  bus.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(kConnection);
  running_->thread.quit();
  running_->thread.wait();
}

std::vector<NotificationService::Shown> NotificationService::shown() const {
  return running_->service.shown();
}

}  // namespace e2e

#include "NotificationService.moc"
