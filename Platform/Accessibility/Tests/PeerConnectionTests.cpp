// An application's own socket as a libdbus connection: only the application's own process is
// spoken to, and opening it is bounded (libdbus would wait for the authentication without end).

#include <dbus/dbus.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "Platform/Accessibility/Internal/PeerAddress.h"
#include "Platform/Accessibility/Internal/PeerConnection.h"
#include "Platform/Accessibility/Tests/EchoServer.h"
#include "TestSupport/StalledBus.h"

namespace platform::ax::detail {
namespace {

using namespace std::chrono_literals;

TEST(PeerConnection, OnlyTheApplicationsOwnSocketIsOpenedAndItAnswers) {
  EchoServer server;
  ASSERT_FALSE(server.address().empty());
  GMainContext* context = g_main_context_new();
  const auto address = localSocket(server.address());
  ASSERT_TRUE(address);
  EXPECT_FALSE(PeerConnection::open(*address, ::getpid() + 1, 5s, context));
  auto peer = PeerConnection::open(*address, ::getpid(), 5s, context);
  ASSERT_TRUE(peer);
  EXPECT_TRUE(dbus_connection_get_is_authenticated(peer->get()));
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(peer->get(), call("Echo", "hello").get(),
                                                          5000, &error));
  dbus_error_free(&error);
  EXPECT_EQ(readString(reply.get()), "hello");
  peer.reset();
  g_main_context_unref(context);
}

TEST(PeerConnection, AnApplicationThatNeverAnswersIsGivenUpWithinTheTimeout) {
  testsupport::StalledBus stalled;
  GMainContext* context = g_main_context_new();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(PeerConnection::open(*localSocket(stalled.address()), ::getpid(), 300ms, context));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace platform::ax::detail
