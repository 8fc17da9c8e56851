#pragma once
// The desktop's notification service as a test sees it: a service of the test's own under
// org.freedesktop.Notifications on the session's bus, which records each notification it is asked
// to show and answers as a real one does.

#include <memory>
#include <string>
#include <vector>

namespace e2e {

class NotificationService final {
 public:
  struct Shown {
    std::string application;
    std::string summary;
    std::string body;
  };

  // Owns the bus name until destroyed. Makes the process's QCoreApplication when there is none.
  NotificationService();
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  std::vector<Shown> shown() const;

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace e2e
