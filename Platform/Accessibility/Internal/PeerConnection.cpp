#include "Platform/Accessibility/Internal/PeerConnection.h"
#include "Platform/Accessibility/Internal/Transport.h"

#include <atspi/atspi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The socket as an address of its own, rebuilt from its name: nothing else the application wrote
// into its address reaches libdbus.
std::string addressOf(const LocalSocket& socket) {
  char* escaped = dbus_address_escape_value(socket.name.c_str());
  if (!escaped) return {};
  std::string out = std::string(socket.abstract ? "unix:abstract=" : "unix:path=") + escaped;
  dbus_free(escaped);
  return out;
}

// libdbus connects with a blocking connect(), which waits without a bound while the socket's
// listen backlog is full (an application that stopped accepting), and takes no socket of ours.
// The connect runs on a thread of its own and is waited for until the deadline; when that passes,
// the thread is left to it and drops the connection once connect() returns.
DBusConnection* openBefore(const std::string& address, Clock::time_point deadline) {
  struct Opening {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    DBusConnection* connection = nullptr;
  };
  auto opening = std::make_shared<Opening>();
  std::thread([opening, address] {
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
    std::lock_guard lock(opening->mutex);
    if (opening->abandoned && connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      connection = nullptr;
    }
    opening->connection = connection;
    opening->finished = true;
    opening->done.notify_all();
  }).detach();
  std::unique_lock lock(opening->mutex);
  if (!opening->done.wait_until(lock, deadline, [&] { return opening->finished; })) {
    opening->abandoned = true;
    return nullptr;
  }
  return opening->connection;
}

}  // namespace

std::shared_ptr<PeerConnection> PeerConnection::open(const LocalSocket& address, pid_t pid,
                                                     std::chrono::milliseconds timeout,
                                                     GMainContext* context) {
  const auto deadline = Clock::now() + timeout;
  const std::string rebuilt = addressOf(address);
  if (rebuilt.empty()) return nullptr;
  DBusConnection* connection = openBefore(rebuilt, deadline);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  dbus_connection_set_max_message_size(connection, kMaxPeerMessageBytes);
  std::shared_ptr<PeerConnection> peer(new PeerConnection(connection));
  // The socket must be the application's own: same process as the bus name, same user as us.
  int fd = -1;
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (!dbus_connection_get_socket(connection, &fd) ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      credentials.pid != pid || credentials.uid != ::getuid())
    return nullptr;
  // libdbus would wait for the authentication without a bound at the first call.
  while (!dbus_connection_get_is_authenticated(connection)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || !dbus_connection_read_write(connection, static_cast<int>(left)))
      return nullptr;
  }
  atspi_dbus_connection_setup_with_g_main(connection, context);
  dropMainLoopWakeups(connection);
  return peer;
}

PeerConnection::~PeerConnection() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

}  // namespace platform::ax::detail
