// The peer-to-peer address an application hands out is outside input: only a local socket may
// come through, and only its name is kept.

#include <gtest/gtest.h>

#include "Platform/Accessibility/Internal/PeerAddress.h"

namespace {

using platform::ax::detail::localSocket;

// The socket that is used, written as an address (none of the names below needs escaping).
std::optional<std::string> localSocketAddress(const std::string& address) {
  const auto socket = localSocket(address);
  if (!socket) return std::nullopt;
  return (socket->abstract ? "unix:abstract=" : "unix:path=") + socket->name;
}

TEST(PeerAddress, OnlyALocalSocketIsUsedAndItIsRebuilt) {
  struct Row {
    const char* given;
    std::optional<std::string> used;
  };
  const Row rows[] = {
      {"unix:path=/tmp/s/at-spi2-socket-12", "unix:path=/tmp/s/at-spi2-socket-12"},
      {"unix:abstract=/tmp/dbus-XYZ,guid=0123456789abcdef0123456789abcdef",
       "unix:abstract=/tmp/dbus-XYZ"},
      // Options other than the socket's name are dropped, not passed on.
      {"unix:path=/tmp/s,guid=0123456789abcdef0123456789abcdef", "unix:path=/tmp/s"},
      {"unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/pwned", std::nullopt},
      {"tcp:host=203.0.113.7,port=4444", std::nullopt},
      {"nonce-tcp:host=localhost,port=1", std::nullopt},
      {"unix:path=/tmp/a;unix:path=/tmp/b", std::nullopt},  // one address only
      {"unix:path=/tmp/a,abstract=/tmp/b", std::nullopt},
      {"unix:tmpdir=/tmp", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(localSocketAddress(row.given), row.used);
  }
}

}  // namespace
