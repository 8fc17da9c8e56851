// What the backend knows of each application: its record, process, toolkit and timeout.

#include "Platform/Accessibility/Internal/Applications.h"

#include <map>
#include <mutex>
#include <vector>

#include "Platform/Accessibility/Answering.h"
#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/X11/Process.h"

namespace platform::ax::detail {

namespace {

constexpr int kDefaultTimeoutMs = static_cast<int>(kAXDefaultMessagingTimeout.count());
constexpr auto kToolkitRetry = std::chrono::seconds(60);

// The toolkits every backend learned (the shared one's reads, the press's), by bus address and
// unique name: the press's backend, which starts knowing nothing, does not ask an application
// that stopped for its toolkit's name (a whole timeout) before its press's first call.
struct LearnedToolkits {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Toolkit> byBus;
};
LearnedToolkits& learnedToolkits() {
  static auto* learned = new LearnedToolkits();
  return *learned;
}

}  // namespace

const Applications::Application* Applications::find(const std::string& bus) const {
  auto it = applications_.find(bus);
  return it == applications_.end() ? nullptr : &it->second;
}

std::vector<std::string> Applications::busesOf(pid_t pid) const {
  std::vector<std::string> buses;
  for (const auto& [bus, app] : applications_)
    if (app.pid == pid) buses.push_back(bus);
  return buses;
}

bool Applications::accessibleIdUnsupported(const std::string& bus) const {
  const Application* app = find(bus);
  return app && app->accessibleIdUnsupported;
}

void Applications::noteAccessibleIdUnsupported(const std::string& bus) {
  applications_[bus].accessibleIdUnsupported = true;
}

void Applications::readAhead() {
  std::vector<ObjectPath> apps;
  if (readApplications(&apps) == kAXErrorSuccess) preparedApplications_ = std::move(apps);
}

int Applications::timeoutFor(const std::string& bus) const {
  if (auto it = applications_.find(bus); it != applications_.end()) {
    const Application& app = it->second;
    if (app.timeoutMs) return *app.timeoutMs;
    if (app.pid)
      if (auto set = processTimeoutsMs_.find(*app.pid); set != processTimeoutsMs_.end())
        return set->second;
  }
  return defaultTimeoutMs_.value_or(kDefaultTimeoutMs);
}

void Applications::setProcessTimeout(pid_t pid, std::optional<int> milliseconds) {
  transport_.requireBackendThread("setProcessTimeout");
  if (milliseconds)
    processTimeoutsMs_[pid] = *milliseconds;
  else
    processTimeoutsMs_.erase(pid);
  // A timeout set on one of its buses before gives way to the newer one for the whole process.
  for (auto& [bus, app] : applications_)
    if (app.pid == pid) app.timeoutMs.reset();
}

void Applications::setTimeout(const std::optional<std::string>& bus,
                              std::optional<int> milliseconds) {
  transport_.requireBackendThread("setTimeout");
  if (!bus) {
    defaultTimeoutMs_ = milliseconds;
    return;
  }
  if (milliseconds)
    applications_[*bus].timeoutMs = *milliseconds;
  else if (auto it = applications_.find(*bus); it != applications_.end())
    it->second.timeoutMs.reset();
}

std::optional<pid_t> Applications::pidForBus(const std::string& bus) {
  transport_.requireBackendThread("pidForBus");
  if (const Application* app = find(bus); app && app->pid) return app->pid;
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "GetConnectionUnixProcessID"));
  appendString(m.get(), bus);
  auto reply = transport_.call(std::move(m), DBUS_SERVICE_DBUS);
  auto pid = readUInt32(reply.message.get());
  if (!pid) return std::nullopt;
  applications_[bus].pid = static_cast<pid_t>(*pid);
  return static_cast<pid_t>(*pid);
}

AXError Applications::readApplications(std::vector<ObjectPath>* apps) {
  auto reply = transport_.call(
      methodCall("org.a11y.atspi.Registry", kRootPath, kAccessibleIface, "GetChildren"),
      "org.a11y.atspi.Registry");
  if (!reply.ok())
    return reply.error == kAXErrorInvalidUIElement ? kAXErrorCannotComplete : reply.error;
  *apps = readObjectRefs(reply.message.get()).value_or(std::vector<ObjectPath>{});
  std::vector<Message> queries;
  std::vector<std::string> asked;
  for (const auto& app : *apps) {
    if (const Application* known = find(app.bus); known && known->pid) continue;
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                           "GetConnectionUnixProcessID"));
    appendString(m.get(), app.bus);
    queries.push_back(std::move(m));
    asked.push_back(app.bus);
  }
  auto answers = transport_.callAll(std::move(queries), DBUS_SERVICE_DBUS);
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (auto p = readUInt32(answers[i].message.get()))
      applications_[asked[i]].pid = static_cast<pid_t>(*p);
  return kAXErrorSuccess;
}

AXError Applications::busForPid(pid_t pid, std::string* bus) {
  transport_.requireBackendThread("busForPid");
  if (AXError e = transport_.availability(); e != kAXErrorSuccess) return e;
  transport_.dispatchPending();
  for (const auto& [name, app] : applications_)
    if (app.pid == pid && app.toolkit) {
      *bus = name;
      return kAXErrorSuccess;
    }
  auto match = [&](const std::vector<ObjectPath>& apps) {
    for (const auto& app : apps)
      if (const Application* known = find(app.bus); known && known->pid == pid) {
        *bus = app.bus;
        toolkitOf(app.bus);
        return true;
      }
    return false;
  };
  // The list prepare() read ahead serves once; an application that registered since is only in a
  // fresh one. One that left since has lost its record to the owner-change signal.
  if (preparedApplications_) {
    const std::vector<ObjectPath> apps = std::move(*preparedApplications_);
    preparedApplications_.reset();
    if (match(apps)) return kAXErrorSuccess;
  }
  std::vector<ObjectPath> apps;
  if (AXError e = readApplications(&apps); e != kAXErrorSuccess) return e;
  if (match(apps)) return kAXErrorSuccess;
  // A zombie has left the bus for good, like a process that is gone.
  if (!platform::x11::processIsAlive(pid)) return kAXErrorInvalidUIElement;
  // Not on the accessibility desktop. A process that is still starting may register any moment,
  // so callers retry while it is young; one that has been running for a while has its toolkit's
  // accessibility off and would keep a retry waiting for nothing.
  const auto age = platform::x11::processAge(pid);
  if (age && *age >= kRegistrationGrace) return kAXErrorNotImplemented;
  return kAXErrorCannotComplete;
}

Toolkit Applications::toolkitOf(const std::string& bus) {
  transport_.requireBackendThread("toolkitOf");
  if (const Application* app = find(bus); app && app->toolkit) return *app->toolkit;
  {
    LearnedToolkits& learned = learnedToolkits();
    std::lock_guard lock(learned.mutex);
    if (auto it = learned.byBus.find({transport_.busAddress(), bus}); it != learned.byBus.end()) {
      applications_[bus].toolkit = it->second;
      return it->second;
    }
  }
  if (const auto unanswered = transport_.unansweredSince(bus);
      unanswered && std::chrono::steady_clock::now() - *unanswered < kToolkitRetry)
    return Toolkit::other;
  auto reply = transport_.call(
      propertyGet(bus, kRootPath, "org.a11y.atspi.Application", "ToolkitName"), bus);
  if (!reply.ok() && isHardError(reply.error)) return Toolkit::other;
  const Toolkit toolkit = toolkitFromName(readString(reply.message.get()).value_or(""));
  applications_[bus].toolkit = toolkit;
  LearnedToolkits& learned = learnedToolkits();
  std::lock_guard lock(learned.mutex);
  learned.byBus[{transport_.busAddress(), bus}] = toolkit;
  return toolkit;
}

void Applications::left(const std::string& bus) {
  applications_.erase(bus);
  LearnedToolkits& learned = learnedToolkits();
  std::lock_guard lock(learned.mutex);
  learned.byBus.erase({transport_.busAddress(), bus});
}

void Applications::disconnected() {
  {
    LearnedToolkits& learned = learnedToolkits();
    std::lock_guard lock(learned.mutex);
    std::erase_if(learned.byBus,
                  [&](const auto& entry) { return entry.first.first == transport_.busAddress(); });
  }
  applications_.clear();
  preparedApplications_.reset();
}

}  // namespace platform::ax::detail
