#pragma once

// The application registry: what the backend knows of each application on the accessibility bus,
// by its unique bus name (its process, toolkit and messaging timeout), and the lookup of a
// process's application. Backend thread only.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform::ax::detail {

class Applications final : public Callees, public BusWatcher {
 public:
  explicit Applications(Transport& transport) : transport_(transport) {}

  AXError busForPid(pid_t pid, std::string* bus);
  std::optional<pid_t> pidForBus(const std::string& bus) override;
  Toolkit toolkitOf(const std::string& bus);
  // The buses of the process known so far.
  std::vector<std::string> busesOf(pid_t pid) const;
  // Reads the applications on the desktop ahead of the first read, while the caller is busy
  // elsewhere: busForPid uses what it found once.
  void readAhead();

  bool accessibleIdUnsupported(const std::string& bus) const;
  void noteAccessibleIdUnsupported(const std::string& bus);

  void setTimeout(const std::optional<std::string>& bus, std::optional<int> milliseconds);
  // The same for every bus of a process. Only stored: the process's bus is looked up at its next
  // call, so that setting a timeout never waits for an application that does not answer.
  void setProcessTimeout(pid_t pid, std::optional<int> milliseconds);
  int timeoutFor(const std::string& bus) const override;

  void disconnected() override;
  void left(const std::string& bus) override;

 private:
  // The applications on the accessibility desktop (the registry's children), with the process of
  // each learnt into its record.
  AXError readApplications(std::vector<ObjectPath>* apps);

  // The application leaving the bus drops its record; a lost accessibility bus drops every record
  // (their names belong to that bus).
  struct Application {
    std::optional<pid_t> pid;
    std::optional<Toolkit> toolkit;
    std::optional<int> timeoutMs;  // AXUIElementSetMessagingTimeout on its element
    bool accessibleIdUnsupported = false;
  };
  const Application* find(const std::string& bus) const;

  Transport& transport_;
  std::map<std::string, Application> applications_;
  std::optional<int> defaultTimeoutMs_;
  std::map<pid_t, int> processTimeoutsMs_;  // AXUIElementSetMessagingTimeout on an application
  std::optional<std::vector<ObjectPath>> preparedApplications_;  // read by readAhead(), used once
};

}  // namespace platform::ax::detail
