#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace testsupport {

// A notification service of the test's own: it owns org.freedesktop.Notifications on the session
// bus for as long as it lives, answers from a thread of its own (so a test may block while a
// client calls it), and records what it is asked to show. Needs a QCoreApplication.
class NotificationService final {
 public:
  struct Shown {
    QString application;
    uint replaces = 0;
    QString summary;
    QString body;
    QVariantMap hints;
  };

  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // Whether the name was taken on the bus.
  bool registered() const;
  std::vector<Shown> shown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
