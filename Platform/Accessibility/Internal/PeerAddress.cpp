#include "Platform/Accessibility/Internal/PeerAddress.h"

#include <dbus/dbus.h>

#include <string_view>

namespace platform::ax::detail {

// The application names the address itself: only a local socket is accepted, and only its name
// is kept, so that no other transport or option (unixexec, tcp, ...) is used.
std::optional<LocalSocket> localSocket(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address.c_str(), &entries, &count, nullptr)) return std::nullopt;
  std::optional<LocalSocket> out;
  if (count == 1 && std::string_view(dbus_address_entry_get_method(entries[0])) == "unix") {
    const char* path = dbus_address_entry_get_value(entries[0], "path");
    const char* abstract = dbus_address_entry_get_value(entries[0], "abstract");
    if ((path != nullptr) != (abstract != nullptr))
      out = LocalSocket{path ? path : abstract, !path};
  }
  dbus_address_entries_free(entries);
  return out;
}

}  // namespace platform::ax::detail
