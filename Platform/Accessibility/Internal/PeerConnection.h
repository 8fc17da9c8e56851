#pragma once

// An application's own D-Bus socket (the peer-to-peer address AT-SPI applications hand out) as a
// private libdbus connection. libdbus bounds neither the connect (a socket whose listen backlog is
// full), nor the connection's authentication, nor anything a peer that accepted and went quiet
// would make it wait for: the connection is opened on a thread of its own, which the backend
// never waits for, and handed over once it is ready. Its messages are limited to
// kMaxPeerMessageBytes.

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/Internal/PeerAddress.h"

typedef struct _GMainContext GMainContext;

namespace platform::ax::detail {

// The largest message taken from an application's socket. libdbus's default (128 MB) would let any
// application make us allocate that much for one message. The largest real answer of a menu read
// is about 100 KB, but the cache query answers about 220 bytes for every object of the
// application, and this fits about 140,000 of them. What all the answers of one read may cost
// together is bounded apart (kMaxReadAnswerBytes in the call engine).
constexpr long kMaxPeerMessageBytes = 32L * 1024 * 1024;

class PeerConnection;

// A connection being opened on a thread of its own: connected, checked to be the process `pid`
// running as this user, and authenticated within the timeout once connected. Any thread.
class PeerOpening final {
 public:
  // Starts opening and returns at once; `done` is called on the opening's thread once it is no
  // longer pending. A connect that never returns (an application that stopped accepting) keeps
  // its thread until the application exits; nobody waits for it.
  static std::shared_ptr<PeerOpening> start(const LocalSocket& address, pid_t pid,
                                            std::chrono::milliseconds timeout,
                                            std::function<void()> done = {});
  ~PeerOpening();
  PeerOpening(const PeerOpening&) = delete;
  PeerOpening& operator=(const PeerOpening&) = delete;

  enum class State { pending, failed, ready };
  State state() const;
  // Once ready: the connection, with whatever the application sends on it while nobody waits
  // for an answer read and dropped from `context` (instead of piling up in the socket). Null
  // before, and after it was taken once. On the thread that owns `context`.
  std::shared_ptr<PeerConnection> take(GMainContext* context);

  struct Shared;  // what the opening thread shares with this object

 private:
  explicit PeerOpening(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// An open connection to an application's socket. Backend thread only.
class PeerConnection final {
 public:
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  bool connected() const { return dbus_connection_get_is_connected(connection_); }
  DBusConnection* get() const { return connection_; }
  // When a call last went out on it or a batch of calls let it go: an idle socket is closed.
  std::chrono::steady_clock::time_point lastUsed() const { return lastUsed_; }
  void use() { lastUsed_ = std::chrono::steady_clock::now(); }

 private:
  friend class PeerOpening;
  explicit PeerConnection(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
  std::chrono::steady_clock::time_point lastUsed_ = std::chrono::steady_clock::now();
};

}  // namespace platform::ax::detail
