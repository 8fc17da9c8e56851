#include "Platform/Accessibility/Internal/Backend.h"

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Accessibility/Internal/BusAddress.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Process.h"

#include <atspi/atspi.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// clang-format off
constexpr int  kDefaultTimeoutMs          = 6000;  // the platform API's default messaging timeout
constexpr int  kBusDaemonTimeoutMs        = 1000;
constexpr std::size_t kMaxInFlight        = 256;   // pipelined calls outstanding at once
constexpr std::size_t kMaxSnapshotNodes   = 5000;
constexpr auto kSnapshotMaxAge            = std::chrono::milliseconds(2000);
constexpr auto kSnapshotIdleLifetime      = std::chrono::milliseconds(250);
constexpr auto kAvailabilityRecheck       = std::chrono::milliseconds(1000);
// clang-format on

constexpr const char* kInvalidatingEvents[] = {
    "object:children-changed",
    "object:state-changed",
    "object:property-change:accessible-name",
};

bool isMenuRole(std::uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return true;
    default:
      return false;
  }
}

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::accessibility);
  return log;
}

bool hasStateBit(std::uint64_t states, AtspiStateType state) {
  return (states >> state) & 1U;
}

bool isHardError(AXError e) {
  return e == kAXErrorInvalidUIElement || e == kAXErrorCannotComplete || e == kAXErrorAPIDisabled;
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

// The main-loop integration wakes the loop's context on every message sent (a write to its
// event descriptor), so that a loop blocked in poll on another thread sees new outgoing data.
// Every send on these connections happens on the backend thread, which owns the loop and is not
// polling while it sends, so the wake-up is a system call per message for nothing. Clearing it
// keeps the watches, timers and dispatch of the integration (its state is kept elsewhere, and
// the wake-up has no data of its own to free).
void dropMainLoopWakeups(DBusConnection* connection) {
  dbus_connection_set_wakeup_main_function(connection, nullptr, nullptr, nullptr);
}

}  // namespace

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
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  // Work from other threads is announced on an event descriptor of our own, watched by a source
  // made here, so that nothing but our locked queue and the descriptor passes between threads.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  GSource* wake = g_unix_fd_source_new(wakeFd_, G_IO_IN);
  GUnixFDSourceFunc drain = [](gint fd, GIOCondition, gpointer backend) -> gboolean {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == sizeof count) {
    }
    static_cast<Backend*>(backend)->runPosted();
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(wake, G_SOURCE_FUNC(drain), this, nullptr);
  g_source_attach(wake, context_);
  g_source_unref(wake);
  GMainLoop* loop = g_main_loop_new(context_, FALSE);
  ready.set_value();
  g_main_loop_run(loop);
}

void Backend::post(std::function<void()> work) {
  // The work passes through our own locked queue and the wake-up through our own descriptor: a
  // hand-over inside GLib would be invisible to ThreadSanitizer, whose view of GLib's locks is
  // missing.
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(work));
  }
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Backend::runPosted() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(postedMutex_);
    work.swap(posted_);
  }
  for (auto& item : work) item();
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
  for (auto& [bus, app] : applications_) closePeer(app);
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

void Backend::closePeer(Application& app) {
  if (app.peer) {
    dbus_connection_close(app.peer);
    dbus_connection_unref(app.peer);
  }
  app.peer = nullptr;
}

void Backend::prepare() {
  post([this] {
    if (availability() != kAXErrorSuccess) return;
    // What every first read does before it reaches the application, read while the caller is
    // busy elsewhere: the registry and the bus daemon only, never an application, which may be
    // frozen and would hold the backend thread.
    listenForInvalidation();
    std::vector<ObjectPath> apps;
    if (readApplications(&apps) == kAXErrorSuccess) preparedApplications_ = std::move(apps);
  });
}

void Backend::listenForInvalidation() {
  if (invalidationListening_) return;
  invalidationListening_ = true;
  for (const char* type : kInvalidatingEvents) retainEventType(type);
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

int Backend::timeoutFor(const std::string& bus) const {
  if (auto it = applications_.find(bus); it != applications_.end() && it->second.timeoutMs)
    return *it->second.timeoutMs;
  return defaultTimeoutMs_.value_or(kDefaultTimeoutMs);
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

bool Backend::nameHasOwner(const std::string& bus) {
  requireOutsideDispatch("nameHasOwner");
  if (!bus_) return false;
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "NameHasOwner"));
  appendString(m.get(), bus);
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus_, m.get(), kBusDaemonTimeoutMs, &error));
  ++statistics_.messagesSent;
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return true;  // cannot tell: keep the original error
  }
  return readBool(reply.get()).value_or(true);
}

AXError Backend::refineError(const std::string& errorName, const std::string& errorMessage,
                             const std::string& bus) {
  AXError e = errorFromDBusName(errorName);
  if (e == kAXErrorCannotComplete && errorName == DBUS_ERROR_NO_REPLY) {
    // A peer that exits while we wait gives NoReply too; only a live peer is "busy".
    if (errorMessage.find("disconnected") != std::string::npos || !nameHasOwner(bus)) {
      e = kAXErrorInvalidUIElement;
    }
  }
  if (e == kAXErrorInvalidUIElement && !bus.empty() && bus.front() == ':' && !nameHasOwner(bus))
    forget(bus);
  return e;
}

DBusConnection* Backend::connectionFor(const std::string& bus) {
  requireBackendThread("connectionFor");
  if (bus.empty() || bus.front() != ':') return bus_;
  Application& app = application(bus);
  if (app.peerAsked) {
    if (!app.peer) return bus_;
    if (dbus_connection_get_is_connected(app.peer)) return app.peer;
    closePeer(app);  // gone once: the bus from now on
    return bus_;
  }
  app.peerAsked = true;  // also answers the call below through the bus
  const auto pid = pidForBus(bus);
  if (!pid) return bus_;
  auto reply = call(
      methodCall(bus, kRootPath, "org.a11y.atspi.Application", "GetApplicationBusAddress"), bus);
  auto address = localSocketAddress(readString(reply.message.get()).value_or(""));
  if (!address) return bus_;
  DBusConnection* peer = dbus_connection_open_private(address->c_str(), nullptr);
  if (!peer) return bus_;
  dbus_connection_set_exit_on_disconnect(peer, FALSE);
  // The socket must be the application's own: same process as the bus name, same user as us.
  int fd = -1;
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (!dbus_connection_get_socket(peer, &fd) ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.pid != *pid || credentials.uid != getuid()) {
    dbus_connection_close(peer);
    dbus_connection_unref(peer);
    return bus_;
  }
  // Whatever else the application sends on it (events) is read and dropped while we are idle,
  // instead of piling up in the socket.
  atspi_dbus_connection_setup_with_g_main(peer, context_);
  dropMainLoopWakeups(peer);
  // The calls above may have dropped the record (the application left meanwhile).
  if (Application* still = findApplication(bus); still && !still->peer) {
    still->peer = peer;
    still->peerAsked = true;
    return peer;
  }
  dbus_connection_close(peer);
  dbus_connection_unref(peer);
  return bus_;
}

std::vector<Reply> Backend::callAll(std::vector<Message> messages, const std::string& bus,
                                    const std::vector<bool>& plainErrors) {
  return callAll(
      messages.size(), [&](std::size_t i) { return std::move(messages[i]); }, bus, plainErrors);
}

std::vector<Reply> Backend::callAll(std::size_t count, const MessageMaker& make,
                                    const std::string& bus, const std::vector<bool>& plainErrors) {
  std::vector<Reply> replies(count);
  callEach(
      count, make, [&](std::size_t index, Reply& reply) { replies[index] = std::move(reply); }, bus,
      plainErrors);
  return replies;
}

void Backend::callEach(std::size_t count, const MessageMaker& make, const ReplyHandler& handle,
                       const std::string& bus, const std::vector<bool>& plainErrors,
                       std::optional<int> timeoutMs) {
  requireBackendThread("callEach");
  requireOutsideDispatch("callEach");
  if (!bus_ || !dbus_connection_get_is_connected(bus_)) {
    for (std::size_t index = 0; index < count; ++index) {
      Reply disabled;
      disabled.error = kAXErrorAPIDisabled;
      handle(index, disabled);
    }
    return;
  }
  const int timeout = std::min(timeoutFor(bus), timeoutMs.value_or(timeoutFor(bus)));
  // Held for the whole batch: an error met on the way may drop the application's peer socket.
  DBusConnection* connection = dbus_connection_ref(connectionFor(bus));
  std::optional<std::pair<std::string, AXError>> refined;  // one owner check per batch
  // The answer to message `index`, or null when none came in time.
  auto finish = [&](std::size_t index, Message reply) {
    Reply out;
    if (!reply) {
      out.errorName = DBUS_ERROR_NO_REPLY;
      if (!refined || refined->first != out.errorName)
        refined.emplace(out.errorName, refineError(out.errorName, "", bus));
      out.error = refined->second;
    } else if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR) {
      const char* name = dbus_message_get_error_name(reply.get());
      const char* text = nullptr;
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      out.errorName = name ? name : "";
      if (index < plainErrors.size() && plainErrors[index]) {
        out.error = errorFromDBusName(out.errorName);
      } else if (refined && refined->first == out.errorName) {
        out.error = refined->second;
      } else {
        out.error = refineError(out.errorName, text ? text : "", bus);
        refined.emplace(out.errorName, out.error);
      }
    } else {
      out.message = std::move(reply);
    }
    handle(index, out);
  };
  // Replies are matched to their calls by serial here rather than through libdbus pending
  // calls, which cost an allocated timeout, a main-loop timer and a ready-made error reply each.
  struct InFlight {
    std::size_t index;
    dbus_uint32_t serial;
    Clock::time_point deadline;
  };
  std::deque<InFlight> sent;  // in sending order; entries already answered are skipped
  std::unordered_map<dbus_uint32_t, std::size_t> waiting;
  std::size_t next = 0;
  auto send = [&] {
    while (next < count && waiting.size() < kMaxInFlight) {
      const Message message = make(next);
      dbus_uint32_t serial = 0;
      if (!message || !dbus_connection_send(connection, message.get(), &serial)) {
        Reply unsent;
        unsent.error = kAXErrorCannotComplete;
        handle(next, unsent);
      } else {
        waiting.emplace(serial, next);
        sent.push_back({next, serial, Clock::now() + std::chrono::milliseconds(timeout)});
      }
      ++statistics_.messagesSent;
      ++next;
    }
  };
  send();
  while (!waiting.empty()) {
    // Everything read so far: our replies are taken, anything else (events, replies to other
    // callers) is dispatched as it always is.
    while (DBusMessage* incoming = dbus_connection_borrow_message(connection)) {
      const int type = dbus_message_get_type(incoming);
      auto it = type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR
                    ? waiting.find(dbus_message_get_reply_serial(incoming))
                    : waiting.end();
      if (it == waiting.end()) {
        dbus_connection_return_message(connection, incoming);
        dbus_connection_dispatch(connection);
        continue;
      }
      dbus_connection_steal_borrowed_message(connection, incoming);
      const std::size_t index = it->second;
      waiting.erase(it);
      finish(index, Message(incoming));
    }
    send();
    while (!sent.empty() && !waiting.count(sent.front().serial)) sent.pop_front();
    if (sent.empty()) break;
    // The oldest call's deadline: calls to a frozen peer expire in the order they were sent,
    // each a full timeout after it went out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(sent.front().deadline - Clock::now())
            .count();
    if (left <= 0) {
      const InFlight expired = sent.front();
      sent.pop_front();
      waiting.erase(expired.serial);
      finish(expired.index, nullptr);
      continue;
    }
    if (!dbus_connection_read_write(connection, static_cast<int>(left))) {
      // Disconnected: nothing more comes; what was sent and what is left go unanswered.
      for (const InFlight& call : sent)
        if (waiting.erase(call.serial)) finish(call.index, nullptr);
      for (; next < count; ++next) finish(next, nullptr);
      break;
    }
  }
  dbus_connection_unref(connection);
}

Reply Backend::call(Message message, const std::string& bus, std::optional<int> timeoutMs) {
  Reply reply;
  callEach(
      1, [&](std::size_t) { return std::move(message); },
      [&](std::size_t, Reply& answer) { reply = std::move(answer); }, bus, {}, timeoutMs);
  return reply;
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
  if (const Application* app = findApplication(bus); app && app->toolkit) return *app->toolkit;
  auto reply = call(propertyGet(bus, kRootPath, "org.a11y.atspi.Application", "ToolkitName"), bus);
  if (!reply.ok() && isHardError(reply.error)) return Toolkit::other;
  const Toolkit toolkit = toolkitFromName(readString(reply.message.get()).value_or(""));
  application(bus).toolkit = toolkit;
  return toolkit;
}

namespace {

// How each field is asked: a property of the object, or a method without arguments (the key
// binding's method takes the action's index, always the first action here).
struct FieldAsk {
  Field field;
  const char* iface;
  const char* name;
  bool property;
};
// clang-format off
constexpr FieldAsk kFieldAsks[] = {
  {kFieldName,        kAccessibleIface, "Name",          true},
  {kFieldRole,        kAccessibleIface, "GetRole",       false},
  {kFieldStates,      kAccessibleIface, "GetState",      false},
  {kFieldChildren,    kAccessibleIface, "GetChildren",   false},
  {kFieldActions,     kActionIface,     "GetActions",    false},
  {kFieldId,          kAccessibleIface, "AccessibleId",  true},
  {kFieldParent,      kAccessibleIface, "Parent",        true},
  {kFieldDescription, kAccessibleIface, "Description",   true},
  {kFieldKeyBinding,  kActionIface,     "GetKeyBinding", false},
};
// clang-format on

// The message that asks `r` for one field.
Message fieldRequest(const ObjectPath& r, Field field) {
  for (const FieldAsk& ask : kFieldAsks) {
    if (ask.field != field) continue;
    if (ask.property) return propertyGet(r.bus, r.path, ask.iface, ask.name);
    auto m = methodCall(r.bus, r.path, ask.iface, ask.name);
    if (field == kFieldKeyBinding) appendInt32(m.get(), 0);
    return m;
  }
  return nullptr;
}

// Records the failed read of message k on its node: the node's error is its first hard failure
// in asking order, whatever order the replies came in. Returns whether the failure was a soft
// one (the field is unsupported, not the object in trouble).
bool noteFailure(NodeInfo& node, std::size_t& firstFailure, std::size_t k, const Reply& reply) {
  if (!isHardError(reply.error)) return true;
  if (k < firstFailure) {
    firstFailure = k;
    node.error = reply.error;
  }
  return false;
}

}  // namespace

std::vector<NodeInfo> Backend::fetch(const std::vector<ObjectPath>& refs, std::uint32_t fields) {
  requireBackendThread("fetch");
  std::vector<NodeInfo> nodes(refs.size());
  if (refs.empty()) return nodes;
  const std::string& bus = refs.front().bus;
  const bool askId = (fields & kFieldId) && !application(bus).accessibleIdUnsupported;
  // Qt leaves the key binding out of GetActions; only GetKeyBinding gives it.
  const bool askKeyBinding = (fields & kFieldActions) && toolkitOf(bus) == Toolkit::qt;
  // A menu read wants the action list only for the first action's key binding, which Qt leaves
  // out of GetActions: for Qt it asks GetKeyBinding alone, one message fewer per object (Qt has
  // no cache query, so every field of every entry is a message of its own). Qt answers
  // GetKeyBinding with UnknownObject where there is no action.
  const bool keyBindingAlone = askKeyBinding && (fields & kSnapshotFields) == kSnapshotFields;
  struct Asked {
    std::size_t node;
    Field field;
  };
  std::vector<Asked> asked;
  std::vector<bool> plainErrors;  // Qt answers GetKeyBinding with UnknownObject without actions
  for (std::size_t i = 0; i < refs.size(); ++i) {
    nodes[i].ref = refs[i];
    nodes[i].fields = fields;
    auto add = [&](Field f) {
      asked.push_back({i, f});
      plainErrors.push_back(f == kFieldKeyBinding);
    };
    if (fields & kFieldName) add(kFieldName);
    if (fields & kFieldRole) add(kFieldRole);
    if (fields & kFieldStates) add(kFieldStates);
    if (fields & kFieldChildren) add(kFieldChildren);
    if ((fields & kFieldActions) && !keyBindingAlone) add(kFieldActions);
    if (askKeyBinding) add(kFieldKeyBinding);
    if (askId) add(kFieldId);
    if (fields & kFieldParent) add(kFieldParent);
    if (fields & kFieldDescription) add(kFieldDescription);
  }
  std::vector<std::optional<std::string>> keyBindings(refs.size());
  // Replies come in the order of arrival; a node's error is its first failed field in asking
  // order, whatever came first.
  std::vector<std::size_t> errorAt(refs.size(), asked.size());
  auto handle = [&](std::size_t k, Reply& reply) {
    NodeInfo& node = nodes[asked[k].node];
    if (!reply.ok()) {
      // Qt answers GetKeyBinding on an object without actions with UnknownObject.
      if (asked[k].field == kFieldKeyBinding) return;
      // Qt 6.4 answers UnknownInterface for AccessibleId: stop asking this application.
      if (noteFailure(node, errorAt[asked[k].node], k, reply) && asked[k].field == kFieldId)
        application(bus).accessibleIdUnsupported = true;
      return;
    }
    DBusMessage* m = reply.message.get();
    switch (asked[k].field) {
      case kFieldName:
        node.name = readString(m).value_or("");
        break;
      case kFieldRole:
        node.role = readUInt32(m).value_or(0);
        break;
      case kFieldStates:
        node.states = readStates(m).value_or(0);
        break;
      case kFieldChildren:
        node.children = readObjectRefs(m).value_or(std::vector<ObjectPath>{});
        break;
      case kFieldActions:
        node.actions = readActions(m).value_or(std::vector<ActionInfo>{});
        break;
      case kFieldId:
        node.accessibleId = readString(m).value_or("");
        break;
      case kFieldParent:
        node.parent = readObjectRef(m);
        break;
      case kFieldDescription:
        node.description = readString(m).value_or("");
        break;
      case kFieldKeyBinding:
        keyBindings[asked[k].node] = readString(m).value_or("");
        break;
    }
  };
  callEach(
      asked.size(),
      [&](std::size_t k) { return fieldRequest(refs[asked[k].node], asked[k].field); }, handle, bus,
      plainErrors);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!keyBindings[i]) continue;
    if (keyBindingAlone) {
      nodes[i].actions = {ActionInfo{.name = {}, .description = {}, .keyBinding = *keyBindings[i]}};
    } else if (!keyBindings[i]->empty() && !nodes[i].actions.empty()) {
      nodes[i].actions.front().keyBinding = *keyBindings[i];
    }
  }
  return nodes;
}

std::vector<NodeInfo> Backend::fetchMenuNodes(
    const std::vector<ObjectPath>& refs, const std::unordered_map<std::string, CacheItem>& cache,
    std::uint32_t fields) {
  std::vector<ObjectPath> uncached;
  std::vector<std::size_t> uncachedAt;
  std::vector<NodeInfo> nodes(refs.size());
  struct Asked {
    std::size_t node;
    Field field;
  };
  std::vector<Asked> asked;
  const std::string& bus = refs.front().bus;
  const bool askId = (fields & kFieldId) && !application(bus).accessibleIdUnsupported;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const auto& r = refs[i];
    auto hit = r.bus == bus ? cache.find(r.path) : cache.end();
    if (hit == cache.end()) {
      uncached.push_back(r);
      uncachedAt.push_back(i);
      continue;
    }
    NodeInfo& n = nodes[i];
    n.ref = r;
    n.fields = fields;
    n.name = hit->second.name;
    n.role = hit->second.role;
    n.states = hit->second.states;
    auto add = [&](Field f) { asked.push_back({i, f}); };
    // GTK's cached child count is 0 for submenus it has not realised yet: ask every menu. Plain
    // items (menu item, check, radio) have no children in GTK 3, so a zero count is trusted.
    if (hit->second.childCount > 0 || isMenuContainerRole(n.role)) add(kFieldChildren);
    if (hit->second.hasAction) add(kFieldActions);
    if (askId) add(kFieldId);
  }
  std::vector<std::size_t> errorAt(refs.size(), asked.size());
  auto handle = [&](std::size_t k, Reply& reply) {
    NodeInfo& node = nodes[asked[k].node];
    if (!reply.ok()) {
      if (noteFailure(node, errorAt[asked[k].node], k, reply) && asked[k].field == kFieldId)
        application(bus).accessibleIdUnsupported = true;
      return;
    }
    DBusMessage* m = reply.message.get();
    if (asked[k].field == kFieldChildren)
      node.children = readObjectRefs(m).value_or(std::vector<ObjectPath>{});
    if (asked[k].field == kFieldActions)
      node.actions = readActions(m).value_or(std::vector<ActionInfo>{});
    if (asked[k].field == kFieldId) node.accessibleId = readString(m).value_or("");
  };
  callEach(
      asked.size(),
      [&](std::size_t k) { return fieldRequest(refs[asked[k].node], asked[k].field); }, handle,
      bus);
  if (!uncached.empty()) {
    auto fetched = fetch(uncached, fields);
    for (std::size_t j = 0; j < fetched.size(); ++j) nodes[uncachedAt[j]] = std::move(fetched[j]);
  }
  return nodes;
}

bool isHiddenMenuEntry(Toolkit toolkit, std::uint64_t states, bool siblingVisible, bool zeroSized) {
  if (toolkit == Toolkit::qt) return !hasStateBit(states, ATSPI_STATE_ENABLED) && zeroSized;
  return siblingVisible && !hasStateBit(states, ATSPI_STATE_VISIBLE);
}

void Backend::dropHiddenEntries(std::unordered_map<std::string, NodeInfo>& nodes,
                                const std::string& bus) {
  const Toolkit toolkit = toolkitOf(bus);
  auto entry = [&](const ObjectPath& ref) -> const NodeInfo* {
    if (ref.bus != bus) return nullptr;
    auto it = nodes.find(ref.path);
    return it == nodes.end() || it->second.error != kAXErrorSuccess ? nullptr : &it->second;
  };
  // Qt: only entries without the enabled state can be hidden ones; their size tells.
  std::unordered_map<std::string, bool> zeroSized;
  if (toolkit == Toolkit::qt) {
    std::vector<ObjectPath> candidates;
    for (const auto& [path, node] : nodes)
      if (isMenuRole(node.role))
        for (const auto& child : node.children)
          if (const NodeInfo* c = entry(child); c && !hasStateBit(c->states, ATSPI_STATE_ENABLED))
            candidates.push_back(child);
    callEach(
        candidates.size(),
        [&](std::size_t i) {
          auto m = methodCall(bus, candidates[i].path, "org.a11y.atspi.Component", "GetExtents");
          appendUInt32(m.get(), ATSPI_COORD_TYPE_SCREEN);
          return m;
        },
        [&](std::size_t i, Reply& reply) {
          auto box = readInt32s(reply.message.get(), 4);
          zeroSized[candidates[i].path] = box && (*box)[2] == 0 && (*box)[3] == 0;
        },
        bus);
  }
  for (auto& [path, node] : nodes) {
    if (!isMenuRole(node.role) || node.hiddenChildrenDropped) continue;
    node.hiddenChildrenDropped = true;
    const bool anyVisible =
        std::any_of(node.children.begin(), node.children.end(), [&](const ObjectPath& child) {
          const NodeInfo* c = entry(child);
          return c && hasStateBit(c->states, ATSPI_STATE_VISIBLE);
        });
    std::erase_if(node.children, [&](const ObjectPath& child) {
      const NodeInfo* c = entry(child);
      return c && isHiddenMenuEntry(toolkit, c->states, anyVisible, zeroSized[child.path]);
    });
  }
}

void Backend::dropHiddenChildren(NodeInfo& menu) {
  requireBackendThread("dropHiddenChildren");
  if (menu.hiddenChildrenDropped || menu.error != kAXErrorSuccess || !isMenuRole(menu.role) ||
      menu.children.empty())
    return;
  std::unordered_map<std::string, NodeInfo> nodes;
  for (auto& child : fetch(menu.children, kFieldRole | kFieldStates))
    if (child.ref.bus == menu.ref.bus) {
      const std::string path = child.ref.path;
      nodes.emplace(path, std::move(child));
    }
  const std::string path = menu.ref.path;
  nodes[path] = std::move(menu);
  dropHiddenEntries(nodes, nodes[path].ref.bus);
  menu = std::move(nodes[path]);
}

bool Backend::isFresh(const Snapshot& snapshot, Clock::time_point now) {
  return snapshot.nodes && now - snapshot.built <= snapshot.maxAge &&
         now - snapshot.lastUsed <= snapshot.idleLifetime;
}

std::optional<Backend::SnapshotHit> Backend::freshSnapshotNode(const ObjectPath& ref) {
  std::lock_guard lock(snapshotsMutex_);
  auto it = applications_.find(ref.bus);
  if (it == applications_.end()) return std::nullopt;
  Snapshot& snapshot = it->second.snapshot;
  const auto now = Clock::now();
  if (!isFresh(snapshot, now)) return std::nullopt;  // dropped on the backend thread
  auto node = snapshot.nodes->find(ref.path);
  if (node == snapshot.nodes->end()) return std::nullopt;
  snapshot.lastUsed = now;
  return SnapshotHit{std::shared_ptr<const NodeInfo>(snapshot.nodes, &node->second), snapshot.pid,
                     snapshot.toolkit};
}

std::shared_ptr<const NodeInfo> Backend::snapshotNode(const ObjectPath& ref) {
  requireBackendThread("snapshotNode");
  {
    std::lock_guard lock(snapshotsMutex_);
    auto it = applications_.find(ref.bus);
    if (it == applications_.end() || !it->second.snapshot.nodes) return nullptr;
    if (!isFresh(it->second.snapshot, Clock::now())) {
      it->second.snapshot = {};
      return nullptr;
    }
  }
  dispatchPending();  // an event may drop it
  auto hit = freshSnapshotNode(ref);
  return hit ? std::move(hit->node) : nullptr;
}

void Backend::buildSnapshot(NodeInfo root) {
  requireBackendThread("buildSnapshot");
  listenForInvalidation();
  const std::string bus = root.ref.bus;
  const std::string rootPath = root.ref.path;
  const std::uint32_t fields = kSnapshotFields | (root.fields & kFieldId);
  const auto started = Clock::now();
  Application& reading = application(bus);
  const std::uint64_t changesBefore = reading.changes;
  const std::uint64_t born = reading.born;
  const std::size_t changedBefore = reading.changed.size();
  ++reading.reads;
  std::unordered_map<std::string, NodeInfo> nodes;
  std::vector<ObjectPath> level;
  std::vector<std::pair<std::string, std::uint32_t>> parents;  // per level entry: parent path, role
  if (isMenuRole(root.role))
    for (const auto& child : root.children) {
      level.push_back(child);
      parents.emplace_back(root.ref.path, root.role);
    }
  nodes.emplace(root.ref.path, std::move(root));
  // GTK's bridge answers name, role, states and child count of all its objects in one message.
  // That pays for the whole menu bar; for one menu it costs more than its few entries (its
  // answer grows with the application: over a second for ten thousand menu entries).
  std::unordered_map<std::string, CacheItem> cache;
  if (!level.empty() && nodes.at(rootPath).role == ATSPI_ROLE_MENU_BAR &&
      toolkitOf(bus) == Toolkit::gtk) {
    auto reply =
        call(methodCall(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"), bus);
    if (auto items = readCacheItems(reply.message.get()))
      for (auto& item : *items)
        if (item.ref.bus == bus) cache.emplace(item.ref.path, std::move(item));
  }
  // The cache's parent links tell which objects lie below the root: their per-object fields are
  // asked in one batch instead of one per level. The tree itself still comes from GetChildren;
  // what the links missed is read level by level below.
  std::unordered_map<std::string, NodeInfo> prefetched;
  if (!cache.empty()) {
    std::unordered_map<std::string, std::vector<const CacheItem*>> below;
    for (const auto& [path, item] : cache)
      if (item.parent.bus == bus && item.parent.path != path)
        below[item.parent.path].push_back(&item);
    std::vector<ObjectPath> descendants;
    std::vector<std::string> pending{rootPath};
    std::unordered_map<std::string, bool> seen{{rootPath, true}};
    while (!pending.empty() && descendants.size() < kMaxSnapshotNodes) {
      const std::string at = std::move(pending.back());
      pending.pop_back();
      auto children = below.find(at);
      if (children == below.end()) continue;
      for (const CacheItem* child : children->second)
        if (!seen[child->ref.path]) {
          seen[child->ref.path] = true;
          descendants.push_back(child->ref);
          pending.push_back(child->ref.path);
        }
    }
    if (!descendants.empty()) {
      auto infos = fetchMenuNodes(descendants, cache, fields);
      for (auto& info : infos)
        if (info.error == kAXErrorSuccess) {
          const std::string path = info.ref.path;
          prefetched.emplace(path, std::move(info));
        }
    }
  }
  while (!level.empty() && nodes.size() < kMaxSnapshotNodes) {
    std::vector<NodeInfo> infos(level.size());
    std::vector<ObjectPath> missing;
    std::vector<std::size_t> missingAt;
    for (std::size_t i = 0; i < level.size(); ++i) {
      auto hit = level[i].bus == bus ? prefetched.find(level[i].path) : prefetched.end();
      if (hit != prefetched.end()) {
        infos[i] = std::move(hit->second);
        prefetched.erase(hit);
      } else {
        missing.push_back(level[i]);
        missingAt.push_back(i);
      }
    }
    if (!missing.empty()) {
      auto fetched =
          cache.empty() ? fetch(missing, fields) : fetchMenuNodes(missing, cache, fields);
      for (std::size_t j = 0; j < fetched.size(); ++j) infos[missingAt[j]] = std::move(fetched[j]);
    }
    std::vector<ObjectPath> nextLevel;
    std::vector<std::pair<std::string, std::uint32_t>> nextParents;
    for (std::size_t i = 0; i < infos.size(); ++i) {
      NodeInfo& info = infos[i];
      if (info.error != kAXErrorSuccess || info.ref.bus != bus) continue;  // read live, report live
      info.parent = ObjectPath{bus, parents[i].first};
      info.parentRole = parents[i].second;
      if (isMenuRole(info.role))
        for (const auto& child : info.children) {
          nextLevel.push_back(child);
          nextParents.emplace_back(info.ref.path, info.role);
        }
      const std::string path = info.ref.path;
      nodes.emplace(path, std::move(info));
    }
    level = std::move(nextLevel);
    parents = std::move(nextParents);
  }
  dropHiddenEntries(nodes, bus);
  // Replies are read with the connection's dispatch, which also delivers change events: one that
  // came in meanwhile may describe a change that some of these replies predate.
  const pid_t pid = pidForBus(bus).value_or(0);
  const Toolkit toolkit = toolkitOf(bus);
  Application* app = findApplication(bus);
  if (!app || app->born != born) return;  // the application left meanwhile
  const bool overtaken =
      app->changes != changesBefore ||
      std::any_of(app->changed.begin() + static_cast<std::ptrdiff_t>(changedBefore),
                  app->changed.end(), [&](const std::string& path) { return nodes.count(path); });
  if (--app->reads == 0) app->changed.clear();
  if (overtaken) return;
  const auto now = Clock::now();
  std::lock_guard lock(snapshotsMutex_);
  Snapshot& slot = app->snapshot;
  // Nodes of a snapshot of the same application that was fresh when this read began are kept
  // beside the new ones (the walk that uses it waits for this read); a stale one is replaced,
  // never mixed in ages.
  if (isFresh(slot, started))
    for (const auto& [path, node] : *slot.nodes) nodes.try_emplace(path, node);
  slot.nodes = std::make_shared<const std::unordered_map<std::string, NodeInfo>>(std::move(nodes));
  slot.built = slot.lastUsed = now;
  // A menu that took long to read is kept in proportion: a walk of ten thousand entries must not
  // find it gone halfway (a pause of the walk's thread on a loaded machine included) and read the
  // rest one entry at a time.
  const Clock::duration took = now - started;
  slot.maxAge = std::max<Clock::duration>(kSnapshotMaxAge, 2 * took);
  slot.idleLifetime = std::max<Clock::duration>(kSnapshotIdleLifetime, took);
  slot.pid = pid;
  slot.toolkit = toolkit;
  ++statistics_.snapshotsBuilt;
}

bool Backend::addSnapshotIdentifiers(const std::string& bus) {
  requireBackendThread("addSnapshotIdentifiers");
  std::shared_ptr<const std::unordered_map<std::string, NodeInfo>> kept;
  Application* app = findApplication(bus);
  if (!app) return false;
  {
    std::lock_guard lock(snapshotsMutex_);
    if (!isFresh(app->snapshot, Clock::now())) return false;
    kept = app->snapshot.nodes;
  }
  // Published nodes never change: the identifiers go into a copy that replaces them.
  auto nodes = *kept;
  std::vector<NodeInfo*> missing;
  for (auto& [path, node] : nodes)
    if (!(node.fields & kFieldId)) missing.push_back(&node);
  const std::uint64_t changesBefore = app->changes;
  bool failed = false;
  if (!app->accessibleIdUnsupported) {
    callEach(
        missing.size(), [&](std::size_t k) { return fieldRequest(missing[k]->ref, kFieldId); },
        [&](std::size_t k, Reply& reply) {
          if (reply.ok()) {
            missing[k]->accessibleId = readString(reply.message.get()).value_or("");
          } else if (isHardError(reply.error)) {
            failed = true;
          } else {
            application(bus).accessibleIdUnsupported = true;  // Qt 6.4 answers UnknownInterface
          }
        },
        bus);
  }
  // The batch may have dropped the record (the application left) or made a new one.
  app = findApplication(bus);
  if (!app) return false;
  std::lock_guard lock(snapshotsMutex_);
  if (app->snapshot.nodes != kept) return false;
  // An object gone or an application frozen meanwhile: the snapshot goes, and the reads go to the
  // application themselves and report what they find (a change has dropped it already).
  if (failed) {
    app->snapshot = {};
    return false;
  }
  if (app->changes != changesBefore) return false;
  for (NodeInfo* node : missing) node->fields |= kFieldId;
  app->snapshot.nodes =
      std::make_shared<const std::unordered_map<std::string, NodeInfo>>(std::move(nodes));
  return true;
}

void Backend::invalidate(const std::string& bus) {
  requireBackendThread("invalidate");
  // Without a record there is neither a snapshot nor a read under way to tell.
  Application* app = findApplication(bus);
  if (!app) return;
  std::lock_guard lock(snapshotsMutex_);
  app->changes = ++changeCount_;
  app->snapshot = {};
}

void Backend::invalidateAll() {
  requireBackendThread("invalidateAll");
  std::lock_guard lock(snapshotsMutex_);
  for (auto& [bus, app] : applications_) {
    app.changes = ++changeCount_;
    app.snapshot = {};
  }
}

void Backend::noteChange(const ObjectPath& object) {
  requireBackendThread("noteChange");
  Application* app = findApplication(object.bus);
  if (!app) return;
  if (app->reads > 0) app->changed.push_back(object.path);
  std::lock_guard lock(snapshotsMutex_);
  if (app->snapshot.nodes && app->snapshot.nodes->count(object.path)) app->snapshot = {};
}

void Backend::forget(const std::string& bus) {
  requireBackendThread("forget");
  auto it = applications_.find(bus);
  if (it == applications_.end()) return;
  closePeer(it->second);
  std::lock_guard lock(snapshotsMutex_);
  applications_.erase(it);
}

void Backend::registerEventType(const std::string& type, bool listen) {
  const auto rule = matchRuleForEventType(type);
  if (!bus_ || !rule) return;
  // The registry tells the toolkits which events anyone listens to; they send only those.
  auto m = methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                      "org.a11y.atspi.Registry", listen ? "RegisterEvent" : "DeregisterEvent");
  appendString(m.get(), type);
  dbus_connection_send(bus_, m.get(), nullptr);
  if (listen)
    dbus_bus_add_match(bus_, rule->c_str(), nullptr);
  else
    dbus_bus_remove_match(bus_, rule->c_str(), nullptr);
}

void Backend::retainEventType(const std::string& type) {
  requireBackendThread("retainEventType");
  if (eventTypes_[type]++ == 0) registerEventType(type, true);
}

void Backend::releaseEventType(const std::string& type) {
  requireBackendThread("releaseEventType");
  auto it = eventTypes_.find(type);
  if (it == eventTypes_.end() || --it->second > 0) return;
  eventTypes_.erase(it);
  registerEventType(type, false);
}

void Backend::noteEvent(Event event) {
  requireBackendThread("noteEvent");
  for (const char* invalidating : kInvalidatingEvents)
    if (event.type.rfind(invalidating, 0) == 0) {
      noteChange(event.source);
      break;
    }
  if (!eventHandler_) return;
  pendingEvents_.push_back(std::move(event));
  if (eventDeliveryScheduled_) return;
  eventDeliveryScheduled_ = true;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer backend) -> gboolean {
        static_cast<Backend*>(backend)->deliverEvents();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
}

void Backend::deliverEvents() {
  requireBackendThread("deliverEvents");
  eventDeliveryScheduled_ = false;
  // The handler may call applications, whose replies dispatch more events into the queue.
  while (!pendingEvents_.empty()) {
    const Event event = std::move(pendingEvents_.front());
    pendingEvents_.pop_front();
    if (eventHandler_) eventHandler_(event.type, event.source, event.detail1);
  }
}

}  // namespace platform::ax::detail
