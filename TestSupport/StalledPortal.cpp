/*
 * Owns the portal's name on a private session-bus connection and leaves each call without a reply.
 * The constructor connects, claims the name and only then starts the thread, which notes method
 * calls under the mutex until stopping_ is set or the connection is lost. The caller's thread gets
 * copies of that list through calls() and sends signals on the same connection. The destructor
 * joins the thread before it closes the connection that the thread uses.
 */
#include "TestSupport/StalledPortal.h"

#include <stdexcept>

namespace testsupport {
namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr int kReadWaitMs = 50;  // how soon the serving thread notices that it is to stop

// Arguments of other types are skipped, and a call without arguments gives the bare
// "Interface.Member".
std::string describe(DBusMessage* message) {
  std::string out = std::string(dbus_message_get_interface(message) ?: "") + "." +
                    (dbus_message_get_member(message) ?: "");
  DBusMessageIter it;
  if (!dbus_message_iter_init(message, &it)) return out;
  do {
    // In a do-while loop `continue` goes to the condition, which moves the iterator on.
    if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) continue;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&it, &text);
    out += std::string(" ") + text;
  } while (dbus_message_iter_next(&it));
  return out;
}

}  // namespace

StalledPortal::StalledPortal() {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (connection_ == nullptr) {
    const std::string what = error.message ? error.message : "no session bus";
    dbus_error_free(&error);
    throw std::runtime_error("StalledPortal: " + what);
  }
  // libdbus would otherwise end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  // Without DO_NOT_QUEUE the bus would put a second claimant in line instead of refusing it. A
  // refusal is a reply code with no error set, hence the fallback text below.
  const int owned = dbus_bus_request_name(connection_, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    const std::string what = error.message ? error.message : "the name has another owner";
    dbus_error_free(&error);
    // The destructor does not run after a throw here, and a private connection has to be closed
    // before its last reference goes.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    throw std::runtime_error(std::string("StalledPortal: cannot own ") + kName + ": " + what);
  }
  thread_ = std::thread([this] { serve(); });
}

StalledPortal::~StalledPortal() {
  stopping_ = true;
  thread_.join();
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

std::vector<std::string> StalledPortal::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void StalledPortal::announce(const std::string& space, const std::string& key,
                             std::uint32_t value) {
  DBusMessage* signal = dbus_message_new_signal(kPath, kSettings, "SettingChanged");
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(signal, &it);
  const char* spaceText = space.c_str();
  const char* keyText = key.c_str();
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &spaceText);
  dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &keyText);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_UINT32_AS_STRING, &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
  dbus_message_iter_close_container(&it, &variant);
  dbus_connection_send(connection_, signal, nullptr);
  dbus_connection_flush(connection_);
  dbus_message_unref(signal);
}

// Takes the messages off the connection (so that the bus keeps delivering) and answers none.
void StalledPortal::serve() {
  while (!stopping_ && dbus_connection_read_write(connection_, kReadWaitMs)) {
    // Popping without dispatching also keeps libdbus from sending its own UnknownMethod error.
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
      if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        std::lock_guard lock(mutex_);
        calls_.push_back(describe(message));
      }
      dbus_message_unref(message);
    }
  }
}

}  // namespace testsupport
