// The trust check: whether the accessibility bus is up and switched on. It is asked from the
// interface's polls, the backend thread and the command-line tool, so every step is bounded: a
// session bus that accepts the connection and then never answers would otherwise hold the caller
// for good (libdbus bounds neither its authentication nor the Hello of a bus connection). One
// connection serves every check and is made again only when it broke or the address changed.

#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Accessibility/Trust.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"

namespace platform::ax {

namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// Connecting (with authentication and Hello), and each call: a bus that has not answered by then
// is taken as not answering.
constexpr std::chrono::milliseconds kStepTimeout{1000};
constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusIface = "org.a11y.Status";

const platform::Logger& trustLogger() {
  static const platform::Logger log(platform::logs::accessibility);
  return log;
}

std::string describe(const DBusError& error, const char* step) {
  std::string out = std::string(step) + ": ";
  if (!dbus_error_is_set(&error)) return out + "no answer";
  return out + error.name + ": " + (error.message ? error.message : "");
}

class SessionBus final {
 public:
  // The answer, or nullopt with `failure` saying which step failed and why.
  std::optional<bool> check(bool switchOn, std::string& failure) {
    std::lock_guard lock(mutex_);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without an address libdbus would try to autolaunch a bus, which can hang.
    if (!address || !*address) {
      failure = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set";
      return std::nullopt;
    }
    if (connection_ && (address_ != address || !dbus_connection_get_is_connected(connection_)))
      drop();
    if (!connection_ && !connect(address, failure)) return std::nullopt;
    const auto answer = askStatus(switchOn, failure);
    // Replies that came too late and signals for the bus name are of no use to anyone.
    while (DBusMessage* stale = dbus_connection_pop_message(connection_)) dbus_message_unref(stale);
    return answer;
  }

 private:
  bool connect(const char* address, std::string& failure) {
    // The authentication and the Hello, each a step's time.
    connection_ = openBusConnection(address, Clock::now() + 2 * kStepTimeout, failure);
    if (!connection_) {
      failure = "the session bus: " + failure;
      return false;
    }
    address_ = address;
    return true;
  }

  std::optional<bool> askStatus(bool switchOn, std::string& failure) {
    Message owned(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                               DBUS_INTERFACE_DBUS, "NameHasOwner"));
    appendString(owned.get(), kBusName);
    auto hasOwner = call(owned.get(), "asking for org.a11y.Bus", failure);
    if (!hasOwner) return std::nullopt;
    bool enabled = false;
    // Asking org.a11y.Bus before it is owned would start a second bus launcher.
    if (readBool(hasOwner.get()).value_or(false)) {
      auto get = propertyGet(kBusName, kBusPath, kStatusIface, "IsEnabled");
      dbus_message_set_auto_start(get.get(), FALSE);
      auto reply = call(get.get(), "reading org.a11y.Status.IsEnabled", failure);
      if (!reply) return std::nullopt;
      enabled = readBool(reply.get()).value_or(false);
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
      // The answer is the trust as it was; a switch that fails shows at the next check.
      std::string ignored;
      if (!call(set.get(), "switching org.a11y.Status.IsEnabled on", ignored))
        trustLogger().notice("accessibility: " + ignored);
    }
    return enabled;
  }

  Message call(DBusMessage* message, const char* step, std::string& failure) {
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(
        connection_, message, static_cast<int>(kStepTimeout.count()), &error));
    if (!reply) failure = describe(error, step);
    dbus_error_free(&error);
    return reply;
  }

  void drop() {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
    address_.clear();
  }

  std::mutex mutex_;  // one check at a time on the one connection
  DBusConnection* connection_ = nullptr;
  std::string address_;
};

SessionBus& sessionBus() {
  // Never destroyed: the backend thread may still check while the process exits.
  static auto* bus = new SessionBus;
  return *bus;
}

// A failure is logged once until the checks succeed again or fail otherwise, so that a poll
// asking every second does not fill the journal.
void report(const std::optional<bool>& answer, const std::string& failure) {
  struct Last {
    std::mutex mutex;
    std::string failure;
  };
  static auto* last = new Last;  // never destroyed, as the connection
  std::lock_guard lock(last->mutex);
  if (answer) {
    last->failure.clear();
    return;
  }
  if (failure == last->failure) return;
  last->failure = failure;
  trustLogger().error("the accessibility trust could not be checked: " + failure);
}

}  // namespace

// The backend's availability check: its failure reaches the user as "the accessibility bus is
// missing or switched off", so only the permission checks log why.
bool accessibilityEnabled(bool switchOn) {
  std::string failure;
  return sessionBus().check(switchOn, failure).value_or(false);
}

}  // namespace detail

TrustCheck checkProcessTrust(bool prompt) {
  TrustCheck result;
  result.trusted = detail::sessionBus().check(prompt, result.failure);
  detail::report(result.trusted, result.failure);
  return result;
}

}  // namespace platform::ax
