// An application's own socket as a libdbus connection: only the application's own process is
// spoken to, and opening it is bounded (libdbus would wait for the authentication without end).

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/Internal/PeerAddress.h"
#include "Platform/Accessibility/Internal/PeerConnection.h"
#include "TestSupport/StalledBus.h"
#include "TestSupport/WaitUntil.h"

namespace platform::ax::detail {
namespace {

// libdbus's peer-to-peer server on a main loop of its own thread. "Echo" answers its string
// argument, after a signal when the argument starts with "signal"; "Hangup" closes the connection.
class EchoServer final {
 public:
  // Whatever the server needs is attached before the thread starts, so its first connection
  // already finds accept and the main context in place.
  EchoServer() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    server_ = dbus_server_listen("unix:tmpdir=/tmp", nullptr);
    // Without a listening socket no thread starts: address() then gives an empty string, which a
    // test can check, and the destructor skips the join and the server.
    if (!server_) return;
    dbus_server_set_new_connection_function(server_, &EchoServer::accept, this, nullptr);
    atspi_dbus_server_setup_with_g_main(server_, context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~EchoServer() {
    if (thread_.joinable()) {
      // The quit is posted to run inside the loop. Called from here directly, it could come before
      // g_main_loop_run, which would then run on, and the join would never return.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    // With the thread joined, nothing else touches the connections. Each is closed before its
    // reference goes, as libdbus requires of a private connection.
    for (DBusConnection* connection : connections_) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    if (server_) {
      // libdbus wants a server disconnected before its last reference is dropped.
      dbus_server_disconnect(server_);
      dbus_server_unref(server_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::string address() const {
    // libdbus hands over a copy that the caller must free; dbus_free accepts null.
    char* address = server_ ? dbus_server_get_address(server_) : nullptr;
    std::string out = address ? address : "";
    dbus_free(address);
    return out;
  }

 private:
  static void accept(DBusServer*, DBusConnection* connection, void* self) {
    // libdbus closes a new connection that nobody has referenced by the time this callback
    // returns.
    dbus_connection_ref(connection);
    static_cast<EchoServer*>(self)->connections_.push_back(connection);
    dbus_connection_add_filter(connection, &EchoServer::answer, nullptr, nullptr);
    // Dispatching on the server's context makes answer run on the server's thread.
    atspi_dbus_connection_setup_with_g_main(connection, static_cast<EchoServer*>(self)->context_);
  }
  static DBusHandlerResult answer(DBusConnection* connection, DBusMessage* call, void*) {
    if (dbus_message_is_method_call(call, "test.Peer", "Hangup")) {
      // Closed without a reply, so the caller sees only the socket ending.
      dbus_connection_close(connection);
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    const char* text = nullptr;
    // On success text points into the call's own memory: it is valid while the call lives and is
    // not freed here.
    if (!dbus_message_is_method_call(call, "test.Peer", "Echo") ||
        !dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Sent ahead of the reply on the same connection, so the client has to get past a signal to
    // reach its answer.
    if (std::string_view(text).starts_with("signal")) {
      DBusMessage* signal = dbus_message_new_signal("/test", "test.Peer", "Noise");
      dbus_connection_send(connection, signal, nullptr);
      dbus_message_unref(signal);
    }
    DBusMessage* reply = dbus_message_new_method_return(call);
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  DBusServer* server_ = nullptr;
  std::vector<DBusConnection*> connections_;  // touched on the server's thread only
  std::thread thread_;
};

// There is no destination because no bus stands between the two ends to route by name. An empty
// text adds no argument, and answer does not take an Echo without one.
inline Message call(const char* method, const std::string& text = {}) {
  Message m(dbus_message_new_method_call(nullptr, "/test", "test.Peer", method));
  if (!text.empty()) appendString(m.get(), text);
  return m;
}

using namespace std::chrono_literals;
using State = PeerOpening::State;

// The opening's state once it is no longer pending, or pending after `timeout`.
State settled(const PeerOpening& opening, std::chrono::milliseconds timeout = 10s) {
  // The wait's result is not needed: the state is read afresh, so a timeout shows as pending.
  testsupport::waitUntil([&] { return opening.state() != State::pending; }, timeout);
  return opening.state();
}

TEST(PeerConnection, OnlyTheApplicationsOwnSocketIsOpenedAndItAnswers) {
  EchoServer server;
  ASSERT_FALSE(server.address().empty());
  GMainContext* context = g_main_context_new();
  const auto address = localSocket(server.address());
  ASSERT_TRUE(address);
  // The server runs inside this test's process, so the socket's peer is getpid() and one more is a
  // wrong process.
  auto stranger = PeerOpening::start(*address, ::getpid() + 1, 5s);
  EXPECT_EQ(settled(*stranger), State::failed);
  EXPECT_FALSE(stranger->take(context));
  auto opening = PeerOpening::start(*address, ::getpid(), 5s);
  ASSERT_EQ(settled(*opening), State::ready);
  auto peer = opening->take(context);
  ASSERT_TRUE(peer);
  EXPECT_FALSE(opening->take(context)) << "handed over once";
  EXPECT_TRUE(dbus_connection_get_is_authenticated(peer->get()));
  DBusError error;
  dbus_error_init(&error);
  // Blocking here cannot hold up the answer, which comes from the server's own thread.
  Message reply(dbus_connection_send_with_reply_and_block(peer->get(), call("Echo", "hello").get(),
                                                          5000, &error));
  dbus_error_free(&error);
  EXPECT_EQ(readString(reply.get()), "hello");
  // The connection goes before the context it was taken with.
  peer.reset();
  g_main_context_unref(context);
}

TEST(PeerConnection, AnApplicationThatNeverAuthenticatesIsGivenUpWithinTheTimeout) {
  testsupport::StalledBus stalled;
  // The 300 ms are far below the 10 s settled waits, so an opening without a bound would show as
  // pending, not failed.
  auto opening = PeerOpening::start(*localSocket(stalled.address()), ::getpid(), 300ms);
  EXPECT_EQ(settled(*opening), State::failed);
}

// A socket whose listen backlog is full: connect() on it waits until the backlog frees. Starting
// to open it returns while the connect still waits: nobody is held by it.
TEST(PeerConnection, ASocketThatNeverAcceptsHoldsNobody) {
  // mkdtemp writes the name into this array, so it cannot be a literal's pointer. With "/peer" and
  // the terminator the path takes 30 bytes, well within sun_path.
  char folder[] = "/tmp/full-backlog.XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string path = std::string(folder) + "/peer";
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> waiting;
  // Non-blocking sockets get EAGAIN where a blocking connect would wait. Each is stored before its
  // connect, so the refused one is closed too and nothing disturbs errno before the check below.
  for (int fd; (fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0;) {
    waiting.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) break;
  }
  ASSERT_EQ(errno, EAGAIN) << "the backlog is full";
  auto opening = PeerOpening::start(*localSocket("unix:path=" + path), ::getpid(), 300ms);
  EXPECT_EQ(opening->state(), State::pending);
  // Waiting 1 s, over three times the opening's 300 ms, shows that its timeout does not cut short
  // a connect still waiting.
  EXPECT_EQ(settled(*opening, 1s), State::pending) << "the connect cannot have finished";
  // Closing the socket ends the connect left waiting.
  ::close(listener);
  for (int fd : waiting) ::close(fd);
  EXPECT_EQ(settled(*opening), State::failed);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace platform::ax::detail
