// What the backend knows of each application: its record, process, toolkit and timeout, and what
// an invalidation or its leaving the bus drops.

#include "Platform/Accessibility/Internal/Backend.h"

#include <vector>

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/X11/Process.h"

namespace platform::ax::detail {

namespace {

constexpr int kDefaultTimeoutMs = 6000;  // the platform API's default messaging timeout
constexpr auto kToolkitRetry = std::chrono::seconds(60);

}  // namespace

Backend::Application& Backend::application(const std::string& bus) {
  requireBackendThread("application");
  if (auto it = applications_.find(bus); it != applications_.end()) return it->second;
  std::lock_guard lock(snapshotsMutex_);
  Application& app = applications_[bus];
  app.changes = app.born = ++changeCount_;
  return app;
}

Backend::Application* Backend::findApplication(const std::string& bus) {
  auto it = applications_.find(bus);
  return it == applications_.end() ? nullptr : &it->second;
}

int Backend::timeoutFor(const std::string& bus) const {
  if (auto it = applications_.find(bus); it != applications_.end()) {
    const Application& app = it->second;
    if (app.timeoutMs) return *app.timeoutMs;
    if (app.pid)
      if (auto set = processTimeoutsMs_.find(*app.pid); set != processTimeoutsMs_.end())
        return set->second;
  }
  return defaultTimeoutMs_.value_or(kDefaultTimeoutMs);
}

void Backend::setProcessTimeout(pid_t pid, std::optional<int> milliseconds) {
  requireBackendThread("setProcessTimeout");
  if (milliseconds)
    processTimeoutsMs_[pid] = *milliseconds;
  else
    processTimeoutsMs_.erase(pid);
  // A timeout set on one of its buses before gives way to the newer one for the whole process.
  for (auto& [bus, app] : applications_)
    if (app.pid == pid) app.timeoutMs.reset();
}

void Backend::setTimeout(const std::optional<std::string>& bus, std::optional<int> milliseconds) {
  requireBackendThread("setTimeout");
  if (!bus) {
    defaultTimeoutMs_ = milliseconds;
    return;
  }
  if (milliseconds)
    application(*bus).timeoutMs = *milliseconds;
  else if (Application* app = findApplication(*bus))
    app->timeoutMs.reset();
}

std::optional<pid_t> Backend::pidForBus(const std::string& bus) {
  requireBackendThread("pidForBus");
  if (const Application* app = findApplication(bus); app && app->pid) return app->pid;
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "GetConnectionUnixProcessID"));
  appendString(m.get(), bus);
  auto reply = call(std::move(m), DBUS_SERVICE_DBUS);
  auto pid = readUInt32(reply.message.get());
  if (!pid) return std::nullopt;
  application(bus).pid = static_cast<pid_t>(*pid);
  return static_cast<pid_t>(*pid);
}

AXError Backend::readApplications(std::vector<ObjectPath>* apps) {
  auto reply =
      call(methodCall("org.a11y.atspi.Registry", kRootPath, kAccessibleIface, "GetChildren"),
           "org.a11y.atspi.Registry");
  if (!reply.ok())
    return reply.error == kAXErrorInvalidUIElement ? kAXErrorCannotComplete : reply.error;
  *apps = readObjectRefs(reply.message.get()).value_or(std::vector<ObjectPath>{});
  std::vector<Message> queries;
  std::vector<std::string> asked;
  for (const auto& app : *apps) {
    if (const Application* known = findApplication(app.bus); known && known->pid) continue;
    Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                           "GetConnectionUnixProcessID"));
    appendString(m.get(), app.bus);
    queries.push_back(std::move(m));
    asked.push_back(app.bus);
  }
  auto answers = callAll(std::move(queries), DBUS_SERVICE_DBUS);
  for (std::size_t i = 0; i < answers.size(); ++i)
    if (auto p = readUInt32(answers[i].message.get()))
      application(asked[i]).pid = static_cast<pid_t>(*p);
  return kAXErrorSuccess;
}

AXError Backend::busForPid(pid_t pid, std::string* bus) {
  requireBackendThread("busForPid");
  if (AXError e = availability(); e != kAXErrorSuccess) return e;
  dispatchPending();
  for (const auto& [name, app] : applications_)
    if (app.pid == pid && app.toolkit) {
      *bus = name;
      return kAXErrorSuccess;
    }
  auto match = [&](const std::vector<ObjectPath>& apps) {
    for (const auto& app : apps)
      if (const Application* known = findApplication(app.bus); known && known->pid == pid) {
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

Toolkit Backend::toolkitOf(const std::string& bus) {
  requireBackendThread("toolkitOf");
  if (const Application* app = findApplication(bus)) {
    if (app->toolkit) return *app->toolkit;
    if (app->unansweredAt && std::chrono::steady_clock::now() - *app->unansweredAt < kToolkitRetry)
      return Toolkit::other;
  }
  auto reply = call(propertyGet(bus, kRootPath, "org.a11y.atspi.Application", "ToolkitName"), bus);
  if (!reply.ok() && isHardError(reply.error)) return Toolkit::other;
  const Toolkit toolkit = toolkitFromName(readString(reply.message.get()).value_or(""));
  application(bus).toolkit = toolkit;
  return toolkit;
}

void Backend::invalidate(const std::string& bus) {
  requireBackendThread("invalidate");
  // Without a record there is neither a snapshot nor a read under way to tell.
  Application* app = findApplication(bus);
  if (!app) return;
  std::lock_guard lock(snapshotsMutex_);
  app->changes = ++changeCount_;
  app->snapshot = app->unwatchedSnapshot = {};
}

void Backend::invalidateProcess(pid_t pid) {
  requireBackendThread("invalidateProcess");
  for (const auto& [bus, app] : applications_)
    if (app.pid == pid) invalidate(bus);
}

void Backend::invalidateAll() {
  requireBackendThread("invalidateAll");
  std::lock_guard lock(snapshotsMutex_);
  for (auto& [bus, app] : applications_) {
    app.changes = ++changeCount_;
    app.snapshot = app.unwatchedSnapshot = {};
  }
}

void Backend::noteChange(const ObjectPath& object) {
  requireBackendThread("noteChange");
  Application* app = findApplication(object.bus);
  if (!app) return;
  if (app->reads > 0) app->changed.push_back(object.path);
  std::lock_guard lock(snapshotsMutex_);
  for (Snapshot* snapshot : {&app->snapshot, &app->unwatchedSnapshot})
    if (snapshot->nodes && snapshot->nodes->count(object.path)) *snapshot = {};
}

void Backend::forget(const std::string& bus) {
  requireBackendThread("forget");
  auto it = applications_.find(bus);
  if (it == applications_.end()) return;
  std::lock_guard lock(snapshotsMutex_);
  applications_.erase(it);
}

}  // namespace platform::ax::detail
