// The call engine: pipelined calls to one application with their own deadlines, the application's
// own socket where it offers one, and the refinement of D-Bus errors into accessibility errors.

#include "Platform/Accessibility/Internal/Backend.h"

#include <atspi/atspi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBusDaemonTimeoutMs = 1000;
constexpr std::size_t kMaxInFlight = 256;  // pipelined calls outstanding at once

}  // namespace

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

}  // namespace platform::ax::detail
