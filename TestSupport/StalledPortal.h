#pragma once
// A desktop portal that has stopped answering: it owns org.freedesktop.portal.Desktop on the
// session bus, takes every call and never replies, so a caller that waits for it waits for its
// whole D-Bus timeout. It records the calls it gets and can send the settings portal's
// SettingChanged signal.

#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StalledPortal final {
 public:
  // Connects to the session bus of this process's environment and takes the portal's name;
  // throws std::runtime_error when either fails.
  StalledPortal();
  ~StalledPortal();
  StalledPortal(const StalledPortal&) = delete;
  StalledPortal& operator=(const StalledPortal&) = delete;

  // "Interface.Member arg1 arg2" for each method call received, the string arguments only.
  std::vector<std::string> calls() const;

  // Sends Settings.SettingChanged(namespace, key, <uint32 value>).
  void announce(const std::string& space, const std::string& key, std::uint32_t value);

 private:
  void serve();

  DBusConnection* connection_ = nullptr;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::thread thread_;
};

}  // namespace testsupport
