#include <dbus/dbus.h>

#include <cstdlib>

#include "Platform/Accessibility/Internal/Backend.h"

namespace platform::ax::detail {

namespace {

constexpr int kStatusTimeoutMs = 1000;
constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusIface = "org.a11y.Status";

struct PrivateSessionBus {
  DBusConnection* connection = nullptr;
  PrivateSessionBus() {
    // Without an address libdbus would try to autolaunch a bus, which can hang in CI.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    DBusError error;
    dbus_error_init(&error);
    connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (connection) dbus_connection_set_exit_on_disconnect(connection, FALSE);
  }
  ~PrivateSessionBus() {
    if (!connection) return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};

Message blockingCall(DBusConnection* connection, DBusMessage* message) {
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(connection, message, kStatusTimeoutMs, &error));
  dbus_error_free(&error);
  return reply;
}

bool busOwned(DBusConnection* connection) {
  Message m(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                         "NameHasOwner"));
  appendString(m.get(), kBusName);
  return readBool(blockingCall(connection, m.get()).get()).value_or(false);
}

}  // namespace

bool accessibilityEnabled(bool switchOn) {
  PrivateSessionBus session;
  if (!session.connection) return false;
  bool enabled = false;
  // Asking org.a11y.Bus before it is owned would start a second bus launcher.
  if (busOwned(session.connection)) {
    auto get = propertyGet(kBusName, kBusPath, kStatusIface, "IsEnabled");
    dbus_message_set_auto_start(get.get(), FALSE);
    enabled = readBool(blockingCall(session.connection, get.get()).get()).value_or(false);
  }
  if (switchOn && !enabled) {
    auto set = methodCall(kBusName, kBusPath, kPropertiesIface, "Set");
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(set.get(), &args);
    const char* iface = kStatusIface;
    const char* property = "IsEnabled";
    dbus_bool_t on = TRUE;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on);
    dbus_message_iter_close_container(&args, &variant);
    blockingCall(session.connection, set.get());
  }
  return enabled;
}

}  // namespace platform::ax::detail
