#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Trust.h"

namespace platform::ax {
namespace {

// The serial the session bus gave the newest connection (":1.N" gives N): the bus numbers its
// connections in order, so two readings tell how many connections were made between them.
long newestConnectionSerial() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!c) {
    dbus_error_free(&error);
    return -1;
  }
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  const std::string name = dbus_bus_get_unique_name(c);
  dbus_connection_close(c);
  dbus_connection_unref(c);
  return std::stol(name.substr(name.find('.') + 1));
}

// Every check asks over one connection, made once: a poll that checks every second does not open
// and close a connection to the session bus each time.
TEST(TrustCheckOnTheSessionBus, ChecksShareOneConnection) {
  ASSERT_TRUE(AXIsProcessTrusted()) << "the session starts with accessibility on";
  const long before = newestConnectionSerial();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 5; ++i) {
    const auto check = checkProcessTrust(false);
    EXPECT_EQ(check.trusted, true) << check.failure;
    EXPECT_TRUE(AXIsProcessTrusted());
  }
  EXPECT_EQ(newestConnectionSerial(), before + 1) << "the checks made connections of their own";
}

}  // namespace
}  // namespace platform::ax
