// An application's own socket, spoken to directly: against libdbus's own server (what AT-SPI
// applications run), and against peers that break the protocol or never answer.

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Platform/Accessibility/Internal/PeerSocket.h"
#include "Platform/Accessibility/Tests/EchoServer.h"
#include "TestSupport/StalledBus.h"

namespace platform::ax::detail {
namespace {

using namespace std::chrono_literals;

// Reads until `done` holds or the socket closes, within a deadline.
bool readUntil(PeerSocket& socket, const std::function<bool(Message)>& take,
               const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    while (Message message = socket.nextMessage()) take(std::move(message));
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline || !socket.readWrite(200)) return false;
  }
  return true;
}

// Many calls in one batch, small and large answers, and signals in between: every answer reaches
// its call by serial, whole, however the reads cut the stream.
TEST(PeerSocket, AnswersEveryCallOfALargeBatchWithSignalsInBetween) {
  EchoServer server;
  ASSERT_FALSE(server.address().empty());
  GMainContext* context = g_main_context_new();
  auto socket = PeerSocket::open(*localSocket(server.address()), ::getpid(), 5s, context);
  ASSERT_TRUE(socket) << server.address();

  std::map<std::uint32_t, std::string> sent;
  for (int i = 0; i < 1000; ++i) {
    std::string text = (i % 7 == 0 ? "signal " : "call ") + std::to_string(i);
    if (i == 500) text += std::string(3 << 20, 'x');  // larger than any read
    const auto serial = socket->send(call("Echo", text).get());
    ASSERT_TRUE(serial);
    sent.emplace(*serial, text);
  }
  std::map<std::uint32_t, std::string> answered;
  int signals = 0;
  ASSERT_TRUE(readUntil(
      *socket,
      [&](Message message) {
        if (dbus_message_get_type(message.get()) == DBUS_MESSAGE_TYPE_SIGNAL) return ++signals;
        answered.emplace(dbus_message_get_reply_serial(message.get()),
                         readString(message.get()).value_or("?"));
        return 0;
      },
      [&] { return answered.size() == sent.size(); }));
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(signals, 143);
  socket.reset();
  g_main_context_unref(context);
}

TEST(PeerSocket, TheSocketOfAnotherProcessIsRefused) {
  EchoServer server;
  GMainContext* context = g_main_context_new();
  EXPECT_FALSE(PeerSocket::open(*localSocket(server.address()), ::getpid() + 1, 5s, context));
  EXPECT_TRUE(PeerSocket::open(*localSocket(server.address()), ::getpid(), 5s, context));
  g_main_context_unref(context);
}

TEST(PeerSocket, AnApplicationThatClosesItEndsTheWait) {
  EchoServer server;
  GMainContext* context = g_main_context_new();
  auto socket = PeerSocket::open(*localSocket(server.address()), ::getpid(), 5s, context);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->send(call("Hangup").get()));
  EXPECT_FALSE(readUntil(
      *socket, [](Message) { return true; }, [] { return false; }));
  EXPECT_FALSE(socket->connected());
  EXPECT_FALSE(socket->send(call("Echo", "after").get()));
  socket.reset();
  g_main_context_unref(context);
}

// A peer that says OK to anything and then sends `bytes`, and hangs up or keeps the socket open
// until we close it.
class RawPeer final {
 public:
  RawPeer(std::string bytes, bool hangUp) : bytes_(std::move(bytes)) {
    name_ = "tavrel-raw-peer-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name_.data(), name_.size());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size()));
    ::listen(listener_, 4);
    thread_ = std::thread([this, hangUp] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char buffer[256];
      std::string got;
      bool accepted = false;
      while (got.find("BEGIN\r\n") == std::string::npos) {
        if (!accepted && got.find("\r\n") != std::string::npos) {
          const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
          (void)::write(fd, ok.data(), ok.size());
          accepted = true;
          got.clear();
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
      }
      (void)::write(fd, bytes_.data(), bytes_.size());
      while (!hangUp && ::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
  }
  ~RawPeer() {
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "unix:abstract=" + name_; }

 private:
  static inline int count_ = 0;
  std::string bytes_;
  std::string name_;
  int listener_ = -1;
  std::thread thread_;
};

// What a broken or hostile application sends ends with a closed socket, never a crash or a
// message made of its bytes.
TEST(PeerSocket, AStreamThatBreaksTheProtocolClosesTheSocket) {
  std::string hugeLength("l\2\1\1\0\0\0\0\1\0\0\0\0\0\0\0", 16);
  hugeLength[4] = hugeLength[5] = hugeLength[6] = static_cast<char>(0xff);
  hugeLength[7] = 0x7f;
  const std::pair<std::string, bool> rows[] = {
      {std::string(64, 'z'), false},      // no message at all
      {hugeLength, false},                // a body of 2 GiB announced
      {std::string("l\2\1\1", 4), true},  // cut off inside the header, then closed
  };
  GMainContext* context = g_main_context_new();
  for (const auto& [bytes, hangUp] : rows) {
    RawPeer peer(bytes, hangUp);
    auto socket = PeerSocket::open(*localSocket(peer.address()), ::getpid(), 5s, context);
    ASSERT_TRUE(socket);
    int messages = 0;
    EXPECT_FALSE(readUntil(
        *socket, [&](Message) { return ++messages; }, [] { return false; }));
    EXPECT_EQ(messages, 0);
    EXPECT_FALSE(socket->connected());
  }
  g_main_context_unref(context);
}

TEST(PeerSocket, AnApplicationThatNeverAnswersIsGivenUpWithinTheTimeout) {
  testsupport::StalledBus stalled;
  GMainContext* context = g_main_context_new();
  EXPECT_FALSE(PeerSocket::open(*localSocket(stalled.address()), ::getpid(), 300ms, context));
  g_main_context_unref(context);
}

}  // namespace
}  // namespace platform::ax::detail
