// The backend's thread, its main loop and the work posted to it, and the connection to the
// accessibility bus.

#include "Platform/Accessibility/Internal/Backend.h"

#include <atspi/atspi.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Accessibility/Internal/BusAddress.h"
#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAvailabilityRecheck = std::chrono::milliseconds(1000);

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::accessibility);
  return log;
}

DBusHandlerResult onBusSignal(DBusConnection*, DBusMessage* message, void* data) {
  auto* backend = static_cast<Backend*>(data);
  const Backend::InsideDispatch inside(*backend);
  if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                              &oldOwner, DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
        newOwner && !*newOwner && name) {
      backend->forget(name);  // a unique name never comes back: nothing to ask
    }
  } else if (auto event = eventFromSignal(message)) {
    backend->noteEvent(std::move(*event));
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

// The main-loop integration wakes the loop's context on every message sent (a write to its
// event descriptor), so that a loop blocked in poll on another thread sees new outgoing data.
// Every send on these connections happens on the backend thread, which owns the loop and is not
// polling while it sends, so the wake-up is a system call per message for nothing. Clearing it
// keeps the watches, timers and dispatch of the integration (its state is kept elsewhere, and
// the wake-up has no data of its own to free).
void dropMainLoopWakeups(DBusConnection* connection) {
  dbus_connection_set_wakeup_main_function(connection, nullptr, nullptr, nullptr);
}

namespace {
std::mutex& backendXMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
bool backendXClosed = false;  // guarded by backendXMutex
}  // namespace

BackendXConnection backendXConnection() {
  Backend::shared().requireBackendThread("backendXConnection");
  std::unique_lock lock(backendXMutex());
  // Never closed, like the backend: exit only stops its use.
  static x11::Connection* connection = [] {
    static const auto user = std::this_thread::get_id();
    std::atexit([] {
      // Xlib's fatal error handler exits on this thread, inside a use.
      std::unique_lock closing(backendXMutex(), std::defer_lock);
      if (std::this_thread::get_id() != user) closing.lock();
      backendXClosed = true;
    });
    return x11::Connection::open().release();
  }();
  return {std::move(lock), backendXClosed ? nullptr : connection};
}

Backend& Backend::shared() {
  // Never destroyed: the backend thread may still be inside libatspi while statics are torn
  // down at exit.
  static Backend* backend = new Backend();
  return *backend;
}

Backend::Backend() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] { threadMain(ready); });
  threadId_ = thread_.get_id();
  thread_.detach();
  started.wait();
}

void Backend::threadMain(std::promise<void>& ready) {
  nameThisThread("accessibility");
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // Work from other threads is announced on the work queue's descriptor, watched by a source made
  // here, so that nothing but its locked queue and the descriptor passes between threads: a
  // queue inside GLib would be invisible to ThreadSanitizer, whose view of GLib's locks is
  // missing.
  GSource* wake = g_unix_fd_source_new(posted_.descriptor(), G_IO_IN);
  GUnixFDSourceFunc drain = [](gint, GIOCondition, gpointer queue) -> gboolean {
    auto& posted = *static_cast<WorkQueue*>(queue);
    posted.clearWakeUps();
    for (auto& work : posted.take()) work();
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(wake, G_SOURCE_FUNC(drain), &posted_, nullptr);
  g_source_attach(wake, context_);
  g_source_unref(wake);
  GMainLoop* loop = g_main_loop_new(context_, FALSE);
  ready.set_value();
  g_main_loop_run(loop);
}

void Backend::requireBackendThread(const char* what) const {
#if TAVREL_THREAD_CHECKS
  if (std::this_thread::get_id() == threadId_) return;
  std::fprintf(stderr, "accessibility backend: %s called off the backend thread\n", what);
  std::abort();
#else
  (void)what;
#endif
}

void Backend::requireOutsideDispatch(const char* what) const {
#if TAVREL_THREAD_CHECKS
  if (dispatchDepth_ == 0) return;
  std::fprintf(stderr, "accessibility backend: %s waits inside a dispatch of the connection\n",
               what);
  std::abort();
#else
  (void)what;
#endif
}

bool Backend::connect() {
  requireBackendThread("connect");
  if (bus_) return dbus_connection_get_is_connected(bus_);
  if (connectAttempted_) return false;
  connectAttempted_ = true;
  const auto address = accessibilityBusAddress();
  if (!address) return false;
  DBusError error;
  dbus_error_init(&error);
  bus_ = dbus_connection_open_private(address->address.c_str(), &error);
  if (bus_ && !dbus_bus_register(bus_, &error)) {
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    bus_ = nullptr;
  }
  if (!bus_) {
    logger().error("cannot connect to the accessibility bus at " + address->address + ": " +
                   (error.message ? error.message : "no reason given"));
    dbus_error_free(&error);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(bus_, FALSE);
  // The watches, timers and dispatch of this connection live on our context only.
  atspi_dbus_connection_setup_with_g_main(bus_, context_);
  dropMainLoopWakeups(bus_);
  dbus_bus_add_match(
      bus_, "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged'", nullptr);
  dbus_connection_add_filter(bus_, onBusSignal, this, nullptr);
  for (const auto& [type, count] : eventTypes_) registerEventType(type, true);
  if (address->rootPropertyMissing && publishOnRootWindow(address->address))
    logger().info("published the accessibility bus address on the root window (AT_SPI_BUS)");
  return true;
}

void Backend::disconnect() {
  requireBackendThread("disconnect");
  if (!bus_) return;
  {
    std::lock_guard lock(snapshotsMutex_);
    applications_.clear();
  }
  dbus_connection_remove_filter(bus_, onBusSignal, this);
  dbus_connection_close(bus_);
  dbus_connection_unref(bus_);
  bus_ = nullptr;
  preparedApplications_.reset();
}

void Backend::prepare() {
  posted_.post([this] {
    if (availability() != kAXErrorSuccess) return;
    // What every first read does before it reaches the application, read while the caller is
    // busy elsewhere: the registry and the bus daemon only, never an application, which may be
    // frozen and would hold the backend thread.
    listenForInvalidation();
    std::vector<ObjectPath> apps;
    if (readApplications(&apps) == kAXErrorSuccess) preparedApplications_ = std::move(apps);
  });
}

AXError Backend::availability() {
  requireBackendThread("availability");
  const auto now = Clock::now();
  if (now - availabilityCheckedAt_ >= kAvailabilityRecheck || availability_ != kAXErrorSuccess) {
    availabilityCheckedAt_ = now;
    const bool enabled = accessibilityEnabled(false);
    // A bus that went away (the session's bus launcher restarted) is left for a new one.
    if (bus_ && !dbus_connection_get_is_connected(bus_)) disconnect();
    if (enabled && !bus_) connectAttempted_ = false;
    availability_ = enabled && connect() ? kAXErrorSuccess : kAXErrorAPIDisabled;
  }
  return availability_;
}

void Backend::dispatchPending() {
  requireBackendThread("dispatchPending");
  // Incoming signals (application exits, change events) only reach us when the context runs.
  for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
  }
  deliverEvents();
}

void Backend::repeatOnLoop(unsigned intervalMs, bool (Backend::*step)()) {
  struct Repeat {
    Backend* backend;
    bool (Backend::*step)();
  };
  GSource* source = g_timeout_source_new(intervalMs);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Repeat*>(data);
        return (r->backend->*(r->step))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Repeat{this, step}, [](gpointer data) { delete static_cast<Repeat*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace platform::ax::detail
