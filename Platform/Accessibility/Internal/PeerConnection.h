#pragma once

// An application's own D-Bus socket (the peer-to-peer address AT-SPI applications hand out) as a
// private libdbus connection. libdbus bounds neither the connect (a socket whose listen backlog is
// full), nor the connection's authentication, nor anything a peer that accepted and went quiet
// would make it wait for: opening is bounded here. Its messages are limited to
// kMaxPeerMessageBytes.
//
// Backend thread only.

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <memory>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/Internal/PeerAddress.h"

typedef struct _GMainContext GMainContext;

namespace platform::ax::detail {

// The largest message taken from an application's socket. libdbus's default (128 MB) would let any
// application make us allocate that much for one message; the largest real answer (the cache of a
// GTK application with a 50,000-item menu) is far below this.
constexpr long kMaxPeerMessageBytes = 32L * 1024 * 1024;

class PeerConnection final {
 public:
  // Connects to `address`, checks that the process on the other end is `pid` and runs as this
  // user, and authenticates, all within `timeout`. While nobody waits for an answer, whatever the
  // application sends on it (events) is read and dropped from `context`, instead of piling up in
  // the socket.
  static std::shared_ptr<PeerConnection> open(const LocalSocket& address, pid_t pid,
                                              std::chrono::milliseconds timeout,
                                              GMainContext* context);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  bool connected() const { return dbus_connection_get_is_connected(connection_); }
  DBusConnection* get() const { return connection_; }
  // When a call last went out on it or a batch of calls let it go: an idle socket is closed.
  std::chrono::steady_clock::time_point lastUsed() const { return lastUsed_; }
  void use() { lastUsed_ = std::chrono::steady_clock::now(); }

 private:
  explicit PeerConnection(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
  std::chrono::steady_clock::time_point lastUsed_ = std::chrono::steady_clock::now();
};

}  // namespace platform::ax::detail
