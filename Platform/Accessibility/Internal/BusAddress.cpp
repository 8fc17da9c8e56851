/*
 * Finds the accessibility bus address by trying each source in turn until one gives a non-empty
 * value, and can write an address to the X root window. The lookup itself publishes nothing: it
 * only reports that the root window lacked the address, and publishing is a separate call that
 * checks the property again first. No state is kept between calls.
 */
#include "Platform/Accessibility/Internal/BusAddress.h"

#include <dbus/dbus.h>

#include <cstdlib>

#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/X11/Connection.h"

namespace platform::ax::detail {

namespace {

constexpr int kGetAddressTimeoutMs = 1000;
constexpr const char* kRootProperty = "AT_SPI_BUS";

bool hasX11Display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

std::optional<std::string> addressFromSessionBus() {
  // Without an address libdbus would try to autolaunch a bus, which can hang.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  // Freeing also reinitializes the error, so the call below can reuse it.
  dbus_error_free(&error);
  if (!session) return std::nullopt;
  // Connections from dbus_bus_get_private end the process on disconnect by default.
  dbus_connection_set_exit_on_disconnect(session, FALSE);
  auto call = methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  Message reply(
      dbus_connection_send_with_reply_and_block(session, call.get(), kGetAddressTimeoutMs, &error));
  dbus_error_free(&error);
  // A private connection has to be closed before its last reference is dropped.
  dbus_connection_close(session);
  dbus_connection_unref(session);
  auto address = readString(reply.get());
  if (!address || address->empty()) return std::nullopt;
  return address;
}

}  // namespace

std::optional<BusAddress> accessibilityBusAddress() {
  if (const char* fromEnvironment = std::getenv("AT_SPI_BUS_ADDRESS");
      fromEnvironment && *fromEnvironment)
    return BusAddress{fromEnvironment, false};
  bool rootPropertyMissing = false;
  // With WAYLAND_DISPLAY set the root window is not consulted, so the flag stays false even when
  // DISPLAY is set too.
  if (hasX11Display() && !std::getenv("WAYLAND_DISPLAY")) {
    if (auto x = platform::x11::Connection::open()) {
      auto published = platform::x11::stringProperty(*x, x->root(), kRootProperty);
      if (published && !published->empty()) return BusAddress{*published, false};
      // An empty property counts as missing; a display that cannot be opened does not.
      rootPropertyMissing = true;
    }
  }
  auto address = addressFromSessionBus();
  if (!address) return std::nullopt;
  return BusAddress{*address, rootPropertyMissing};
}

bool publishOnRootWindow(const std::string& address) {
  auto x = platform::x11::Connection::open();
  if (!x) return false;
  // A launcher that published meanwhile knows better.
  if (auto published = platform::x11::stringProperty(*x, x->root(), kRootProperty);
      published && !published->empty())
    return false;
  return platform::x11::setStringProperty(*x, x->root(), kRootProperty, address);
}

}  // namespace platform::ax::detail
