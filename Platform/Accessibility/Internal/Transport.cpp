// The backend's thread, its main loop and the work posted to it, and the connection to the
// accessibility bus.

#include "Platform/Accessibility/Internal/Transport.h"

#include <atspi/atspi.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Accessibility/Internal/BusAddress.h"
#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAvailabilityRecheck = std::chrono::milliseconds(1000);

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::accessibility);
  return log;
}

}  // namespace

DBusHandlerResult Transport::onBusSignal(DBusConnection*, DBusMessage* message, void* data) {
  auto* transport = static_cast<Transport*>(data);
  const InsideDispatch inside(*transport);
  if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                              &oldOwner, DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
        newOwner && !*newOwner && name) {
      transport->forget(name);  // a unique name never comes back: nothing to ask
    }
  } else {
    for (BusWatcher* watcher : transport->watchers_) watcher->signal(message);
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// The main-loop integration wakes the loop's context on every message sent (a write to its
// event descriptor), so that a loop blocked in poll on another thread sees new outgoing data.
// Every send on these connections happens on the backend thread, which owns the loop and is not
// polling while it sends, so the wake-up is a system call per message for nothing. Clearing it
// keeps the watches, timers and dispatch of the integration (its state is kept elsewhere, and
// the wake-up has no data of its own to free).
void dropMainLoopWakeups(DBusConnection* connection) {
  dbus_connection_set_wakeup_main_function(connection, nullptr, nullptr, nullptr);
}

Transport::Transport() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] { threadMain(ready); });
  threadId_ = thread_.get_id();
  thread_.detach();
  started.wait();
}

void Transport::threadMain(std::promise<void>& ready) {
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

void requireThread(std::thread::id owner, const char* what, const char* thread) {
#if TAVREL_THREAD_CHECKS
  if (std::this_thread::get_id() == owner) return;
  std::fprintf(stderr, "accessibility backend: %s called off the %s thread\n", what, thread);
  std::abort();
#else
  (void)owner;
  (void)what;
  (void)thread;
#endif
}

void Transport::requireBackendThread(const char* what) const {
  requireThread(threadId_, what, "backend");
}

void Transport::requireOutsideDispatch(const char* what) const {
#if TAVREL_THREAD_CHECKS
  if (dispatchDepth_ == 0) return;
  std::fprintf(stderr, "accessibility backend: %s waits inside a dispatch of the connection\n",
               what);
  std::abort();
#else
  (void)what;
#endif
}

bool Transport::connect() {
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
  busAddress_ = address->address;
  // The watches, timers and dispatch of this connection live on our context only.
  atspi_dbus_connection_setup_with_g_main(bus_, context_);
  dropMainLoopWakeups(bus_);
  dbus_bus_add_match(
      bus_, "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged'", nullptr);
  dbus_connection_add_filter(bus_, onBusSignal, this, nullptr);
  for (BusWatcher* watcher : watchers_) watcher->connected();
  if (address->rootPropertyMissing && publishOnRootWindow(address->address))
    logger().info("published the accessibility bus address on the root window (AT_SPI_BUS)");
  return true;
}

void Transport::disconnect() {
  requireBackendThread("disconnect");
  if (!bus_) return;
  callee_.clear();
  for (BusWatcher* watcher : watchers_) watcher->disconnected();
  dbus_connection_remove_filter(bus_, onBusSignal, this);
  dbus_connection_close(bus_);
  dbus_connection_unref(bus_);
  bus_ = nullptr;
}

AXError Transport::availability() {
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

void Transport::dispatchPending() {
  requireBackendThread("dispatchPending");
  for (int i = 0; i < 1000 && g_main_context_iteration(context_, FALSE); ++i) {
  }
  for (BusWatcher* watcher : watchers_) watcher->dispatched();
}

void Transport::repeatOnLoop(unsigned intervalMs, std::function<bool()> step) {
  using Step = std::function<bool()>;
  GSource* source = g_timeout_source_new(intervalMs);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        return (*static_cast<Step*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Step(std::move(step)), [](gpointer data) { delete static_cast<Step*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

void Transport::whenIdle(std::function<void()> work) {
  using Work = std::function<void()>;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(idle, context_);
  g_source_unref(idle);
}

void Transport::send(const Message& message) {
  dbus_connection_send(bus_, message.get(), nullptr);
}

void Transport::addMatch(const std::string& rule) {
  dbus_bus_add_match(bus_, rule.c_str(), nullptr);
}

void Transport::removeMatch(const std::string& rule) {
  dbus_bus_remove_match(bus_, rule.c_str(), nullptr);
}

}  // namespace platform::ax::detail
