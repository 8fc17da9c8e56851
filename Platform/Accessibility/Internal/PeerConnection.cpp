#include "Platform/Accessibility/Internal/PeerConnection.h"

#include <atspi/atspi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Platform/Accessibility/Internal/Backend.h"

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

}  // namespace

std::shared_ptr<PeerConnection> PeerConnection::open(const LocalSocket& address, pid_t pid,
                                                     std::chrono::milliseconds timeout,
                                                     GMainContext* context) {
  const auto deadline = Clock::now() + timeout;
  const std::string rebuilt = addressOf(address);
  if (rebuilt.empty()) return nullptr;
  DBusConnection* connection = dbus_connection_open_private(rebuilt.c_str(), nullptr);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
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
