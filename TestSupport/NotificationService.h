#pragma once

#include <QVariantMap>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The desktop's notification service as a test sees it: it owns org.freedesktop.Notifications on
// the session bus for as long as it lives, answers from a thread of its own (so a test may block
// while a client calls it, or only poll), and records what it is asked to show. Qt's bus
// connections need a QCoreApplication: it makes one for its lifetime when the process has none.
class NotificationService final {
 public:
  struct Shown {
    std::string application;
    uint replaces = 0;
    std::string summary;
    std::string body;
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
