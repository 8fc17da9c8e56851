#include "Platform/Accessibility/Internal/PeerSocket.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 16 * 1024;
constexpr std::size_t kKeptReadBuffer = 1024 * 1024;
constexpr std::size_t kMinimumHeader = 16;  // what tells a message's whole size
constexpr std::size_t kMaxAuthenticationLine = 512;

// The socket's address: an abstract name starts with a NUL, a path ends with one.
std::optional<sockaddr_un> socketName(const LocalSocket& socket, socklen_t& length) {
  sockaddr_un out{};
  out.sun_family = AF_UNIX;
  const std::size_t offset = socket.abstract ? 1 : 0;
  if (socket.name.empty() || offset + socket.name.size() >= sizeof out.sun_path)
    return std::nullopt;
  std::memcpy(out.sun_path + offset, socket.name.data(), socket.name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + socket.name.size() +
                                  (socket.abstract ? 0 : 1));
  return out;
}

// Waits until the socket is ready for `events`; false when the deadline passes first.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::shared_ptr<PeerSocket> PeerSocket::open(const LocalSocket& address, pid_t pid,
                                             std::chrono::milliseconds timeout,
                                             GMainContext* context) {
  const auto deadline = Clock::now() + timeout;
  socklen_t length = 0;
  const auto name = socketName(address, length);
  if (!name) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::shared_ptr<PeerSocket> peer(new PeerSocket(fd));
  // A local connect completes at once or not at all (EAGAIN: the application's backlog is full).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*name), length) != 0) return nullptr;
  // The socket must be the application's own: same process as the bus name, same user as us.
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.pid != pid || credentials.uid != ::getuid())
    return nullptr;
  if (!peer->authenticate(deadline)) return nullptr;
  peer->idleReader_ = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP));
  GUnixFDSourceFunc drop = [](gint, GIOCondition, gpointer self) -> gboolean {
    auto* socket = static_cast<PeerSocket*>(self);
    socket->dropIdleMessages();
    return socket->connected() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  g_source_set_callback(peer->idleReader_, G_SOURCE_FUNC(drop), peer.get(), nullptr);
  g_source_attach(peer->idleReader_, context);
  return peer;
}

PeerSocket::PeerSocket(int fd) : fd_(fd) {}

PeerSocket::~PeerSocket() {
  close();
}

void PeerSocket::close() {
  if (idleReader_) {
    g_source_destroy(idleReader_);
    g_source_unref(idleReader_);
    idleReader_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  out_.clear();
  outAt_ = 0;
}

// The EXTERNAL mechanism of D-Bus authentication: the server knows our user from the socket, and
// we name it in hexadecimal digits of its decimal form.
bool PeerSocket::authenticate(Clock::time_point deadline) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string request(1, '\0');
  request += "AUTH EXTERNAL ";
  for (const char digit : std::to_string(::getuid())) {
    request += kHex[static_cast<unsigned char>(digit) >> 4];
    request += kHex[digit & 0xf];
  }
  request += "\r\n";
  if (!writeAll(request, deadline)) return false;
  // The answer is one line: "OK <server id>" or "REJECTED <mechanisms>".
  std::string_view line;
  for (;;) {
    line = std::string_view(in_.data() + inAt_, inEnd_ - inAt_);
    if (line.find("\r\n") != std::string_view::npos) break;
    if (line.size() > kMaxAuthenticationLine || !waitFor(fd_, POLLIN, deadline) || readSome() < 0)
      return false;
  }
  const std::size_t end = line.find("\r\n") + 2;
  if (!line.starts_with("OK ")) return false;
  inAt_ += end;
  return writeAll("BEGIN\r\n", deadline);
}

bool PeerSocket::writeAll(std::string_view text, Clock::time_point deadline) {
  out_.assign(text.begin(), text.end());
  outAt_ = 0;
  while (outAt_ < out_.size())
    if (!writeQueued() || (outAt_ < out_.size() && !waitFor(fd_, POLLOUT, deadline))) return false;
  return true;
}

std::optional<std::uint32_t> PeerSocket::send(DBusMessage* message) {
  if (fd_ < 0) return std::nullopt;
  const std::uint32_t serial = ++serial_ == 0 ? ++serial_ : serial_;  // 0 is no serial
  dbus_message_set_serial(message, serial);
  char* bytes = nullptr;
  int length = 0;
  if (!dbus_message_marshal(message, &bytes, &length)) return std::nullopt;
  if (outAt_ == out_.size()) {
    out_.clear();
    outAt_ = 0;
  }
  out_.insert(out_.end(), bytes, bytes + length);
  dbus_free(bytes);
  // A long batch starts going out while the rest of it is made.
  if (out_.size() - outAt_ >= kWriteBlock && !writeQueued()) return std::nullopt;
  return serial;
}

bool PeerSocket::writeQueued() {
  while (fd_ >= 0 && outAt_ < out_.size()) {
    const ssize_t written =
        ::send(fd_, out_.data() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      outAt_ += static_cast<std::size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      close();
      return false;
    }
  }
  return fd_ >= 0;
}

int PeerSocket::readSome() {
  if (fd_ < 0) return -1;
  if (inAt_ == inEnd_) {
    inAt_ = inEnd_ = 0;
    // What a very large answer grew is not kept for the application's lifetime.
    if (in_.size() > kKeptReadBuffer) std::vector<char>().swap(in_);
  }
  // Room for a block, or for the rest of a large message in one read.
  const std::size_t room = std::max(kReadBlock, wanted_);
  if (in_.size() - inEnd_ < room) {
    if (inAt_ > 0) {
      std::memmove(in_.data(), in_.data() + inAt_, inEnd_ - inAt_);
      inEnd_ -= inAt_;
      inAt_ = 0;
    }
    if (in_.size() - inEnd_ < room) in_.resize(inEnd_ + room);
  }
  for (;;) {
    const ssize_t got = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
    if (got > 0) {
      inEnd_ += static_cast<std::size_t>(got);
      return 1;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got < 0 && errno == EINTR) continue;
    close();  // 0: the application closed it
    return -1;
  }
}

std::size_t PeerSocket::wholeMessageSize() {
  const std::size_t available = inEnd_ - inAt_;
  if (fd_ < 0 || available < kMinimumHeader) return 0;
  const int needed = dbus_message_demarshal_bytes_needed(
      in_.data() + inAt_, static_cast<int>(std::min(available, kMaxMessageSize)));
  if (needed < static_cast<int>(kMinimumHeader) ||
      static_cast<std::size_t>(needed) > kMaxMessageSize) {
    close();  // not a message header: nothing after it can be framed either
    return 0;
  }
  if (static_cast<std::size_t>(needed) <= available) {
    wanted_ = 0;
    return static_cast<std::size_t>(needed);
  }
  wanted_ = static_cast<std::size_t>(needed) - available;
  return 0;
}

Message PeerSocket::nextMessage() {
  const std::size_t size = wholeMessageSize();
  if (size == 0) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  Message message(dbus_message_demarshal(in_.data() + inAt_, static_cast<int>(size), &error));
  inAt_ += size;
  if (!message) {
    dbus_error_free(&error);
    close();
  }
  return message;
}

bool PeerSocket::readWrite(int timeoutMs) {
  if (!writeQueued()) return false;
  const short events = outAt_ < out_.size() ? POLLIN | POLLOUT : POLLIN;
  pollfd watched{fd_, events, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready == 0;
  if ((watched.revents & POLLOUT) && !writeQueued()) return false;
  // A hang-up still leaves what the application wrote before it to be read; the read after it
  // meets the end.
  if (watched.revents & (POLLIN | POLLHUP | POLLERR)) return readSome() >= 0;
  return true;
}

void PeerSocket::dropIdleMessages() {
  while (readSome() > 0)
    for (std::size_t size = wholeMessageSize(); size > 0; size = wholeMessageSize()) inAt_ += size;
}

}  // namespace platform::ax::detail
