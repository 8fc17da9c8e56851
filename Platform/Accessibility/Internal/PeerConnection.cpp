#include "Platform/Accessibility/Internal/PeerConnection.h"

#include <atspi/atspi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "Platform/Accessibility/Internal/Transport.h"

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

void release(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// libdbus connects with a blocking connect(), which waits without a bound while the socket's
// listen backlog is full (an application that stopped accepting), and takes no socket of ours;
// it would wait for the authentication without a bound at the first call. Null when the socket is
// not the application's own or does not authenticate in time.
DBusConnection* openVerified(const std::string& address, pid_t pid,
                             std::chrono::milliseconds timeout) {
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
  if (!connection) return nullptr;
  const auto deadline = Clock::now() + timeout;
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  dbus_connection_set_max_message_size(connection, kMaxPeerMessageBytes);
  // The socket must be the application's own: same process as the bus name, same user as us.
  int fd = -1;
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  bool ok = dbus_connection_get_socket(connection, &fd) &&
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            credentials.pid == pid && credentials.uid == ::getuid();
  while (ok && !dbus_connection_get_is_authenticated(connection)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    ok = left > 0 && dbus_connection_read_write(connection, static_cast<int>(left));
  }
  if (ok) return connection;
  release(connection);
  return nullptr;
}

}  // namespace

struct PeerOpening::Shared {
  std::mutex mutex;
  State state = State::pending;
  DBusConnection* connection = nullptr;  // ready and not taken yet
  ~Shared() {
    if (connection) release(connection);
  }
};

std::shared_ptr<PeerOpening> PeerOpening::start(const LocalSocket& address, pid_t pid,
                                                std::chrono::milliseconds timeout,
                                                std::function<void()> done) {
  auto shared = std::make_shared<Shared>();
  const std::string rebuilt = addressOf(address);
  if (rebuilt.empty()) {
    shared->state = State::failed;
  } else {
    // Holds the shared state until it is done: the last of the thread and the opening to let go
    // closes a connection nobody took.
    std::thread([shared, rebuilt, pid, timeout, done = std::move(done)] {
      DBusConnection* connection = openVerified(rebuilt, pid, timeout);
      {
        std::lock_guard lock(shared->mutex);
        shared->connection = connection;
        shared->state = connection ? State::ready : State::failed;
      }
      if (done) done();
    }).detach();
  }
  return std::shared_ptr<PeerOpening>(new PeerOpening(std::move(shared)));
}

PeerOpening::~PeerOpening() = default;

PeerOpening::State PeerOpening::state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

std::shared_ptr<PeerConnection> PeerOpening::take(GMainContext* context) {
  DBusConnection* connection = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    connection = std::exchange(shared_->connection, nullptr);
  }
  if (!connection) return nullptr;
  atspi_dbus_connection_setup_with_g_main(connection, context);
  dropMainLoopWakeups(connection);
  return std::shared_ptr<PeerConnection>(new PeerConnection(connection));
}

PeerConnection::~PeerConnection() {
  release(connection_);
}

}  // namespace platform::ax::detail
