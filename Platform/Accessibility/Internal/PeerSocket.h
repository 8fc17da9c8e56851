#pragma once

// An application's own D-Bus socket (the peer-to-peer address AT-SPI applications hand out),
// spoken over directly rather than through a libdbus connection. A menu read sends hundreds of
// small calls at once: libdbus writes each message with a system call of its own and reads 2 KiB
// at a time, and every write wakes the application up. Here a whole batch of calls goes out in one
// write and the answers are read in large blocks. libdbus still makes and checks every message
// (dbus_message_marshal, dbus_message_demarshal); only the socket is ours.
//
// Backend thread only.

#include <dbus/dbus.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/Internal/PeerAddress.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace platform::ax::detail {

class PeerSocket final {
 public:
  // Connects to `address`, checks that the process on
  // the other end is `pid` and runs as this user, and authenticates, all within `timeout`. While
  // nobody waits for an answer, whatever the application sends on it (events) is read and dropped
  // from `context`, instead of piling up in the socket.
  static std::shared_ptr<PeerSocket> open(const LocalSocket& address, pid_t pid,
                                          std::chrono::milliseconds timeout, GMainContext* context);
  ~PeerSocket();
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Queues a call and gives its serial; nothing is written before readWrite().
  std::optional<std::uint32_t> send(DBusMessage* message);
  // The next whole message read so far, or null.
  Message nextMessage();
  // Writes what is queued and waits up to `timeoutMs` for the application to send more; false
  // once the socket is closed (by either side, or for a message that breaks the protocol).
  bool readWrite(int timeoutMs);

  // The largest message taken, as libdbus's own limit: a peer announcing more is cut off.
  static constexpr std::size_t kMaxMessageSize = 128u << 20;

 private:
  explicit PeerSocket(int fd);
  bool authenticate(std::chrono::steady_clock::time_point deadline);
  // Writes `text` alone, during the authentication.
  bool writeAll(std::string_view text, std::chrono::steady_clock::time_point deadline);
  bool writeQueued();
  // Reads what the application sent: 1 when something came, 0 when nothing was there, -1 once
  // the socket is closed.
  int readSome();
  // Bytes of the whole message at the start of what was read, 0 when it is not all there yet;
  // closes the socket on a header no peer may send.
  std::size_t wholeMessageSize();
  void dropIdleMessages();
  void close();

  int fd_ = -1;
  std::uint32_t serial_ = 0;
  std::vector<char> out_;  // queued calls, from outAt_ on
  std::size_t outAt_ = 0;  // written so far
  std::vector<char> in_;   // read and not yet taken, from inAt_ to inEnd_
  std::size_t inAt_ = 0;
  std::size_t inEnd_ = 0;
  std::size_t wanted_ = 0;  // what the message begun in `in_` still lacks
  GSource* idleReader_ = nullptr;
};

}  // namespace platform::ax::detail
