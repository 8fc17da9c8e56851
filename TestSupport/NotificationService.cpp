/*
 * Answers notification calls on the session bus and keeps each one for the test to read. The
 * constructor moves the recorder to its own thread, exports it and then takes the name. Calls
 * arrive on that thread while shown() copies the list from the test's, so a mutex guards it. The
 * destructor leaves the bus before it stops the thread.
 */
#include "TestSupport/NotificationService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <mutex>

namespace testsupport {

namespace {

constexpr const char* kConnectionName = "test-notification-service";

// QCoreApplication keeps references to argc and argv, so these must outlive it.
int gArgc = 1;
char gName[] = "test-notification-service";
char* gArgv[] = {gName, nullptr};

class Recorder final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<NotificationService::Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 public slots:
  uint Notify(const QString& application, uint replaces, const QString&, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap& hints, int) {
    std::lock_guard lock(mutex_);
    shown_.push_back(
        {application.toStdString(), replaces, summary.toStdString(), body.toStdString(), hints});
    // A new notification gets 100 plus the count with itself included, so the first gets 101; one
    // that replaces 101 gets 101 back.
    return replaces ? replaces : static_cast<uint>(100 + shown_.size());
  }
  QStringList GetCapabilities() { return {"body"}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = "testsupport";
    version = "1";
    specVersion = "1.2";
    return "test notifications";
  }

 private:
  std::mutex mutex_;
  std::vector<NotificationService::Shown> shown_;
};

}  // namespace

// Members are destroyed in reverse order, so the application outlives the thread.
struct NotificationService::Impl {
  std::unique_ptr<QCoreApplication> application;
  QThread thread;
  Recorder recorder;
  bool registered = false;
};

NotificationService::NotificationService() : impl_(std::make_unique<Impl>()) {
  if (QCoreApplication::instance() == nullptr) {
    impl_->application = std::make_unique<QCoreApplication>(gArgc, gArgv);
  }
  impl_->recorder.moveToThread(&impl_->thread);
  impl_->thread.start();
  auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
  // The object goes first, so a client that sees the name finds it there.
  impl_->registered = bus.registerObject("/org/freedesktop/Notifications", &impl_->recorder,
                                         QDBusConnection::ExportAllSlots) &&
                      bus.registerService("org.freedesktop.Notifications");
}

NotificationService::~NotificationService() {
  QDBusConnection bus(kConnectionName);
  bus.unregisterService("org.freedesktop.Notifications");
  bus.unregisterObject("/org/freedesktop/Notifications");
  QDBusConnection::disconnectFromBus(kConnectionName);
  impl_->thread.quit();
  // A QThread must not be destroyed while it runs.
  impl_->thread.wait();
}

bool NotificationService::registered() const {
  return impl_->registered;
}

std::vector<NotificationService::Shown> NotificationService::shown() const {
  return impl_->recorder.shown();
}

}  // namespace testsupport

#include "NotificationService.moc"
