#pragma once

// The address of an application's own socket (org.a11y.atspi.Application.GetApplicationBusAddress)
// is outside input: only a local socket's name is taken from it.

#include <optional>
#include <string>

namespace platform::ax::detail {

// The local socket a D-Bus address that an application hands out names: a unix path or an
// abstract name, and nothing else (no other transport, no options).
struct LocalSocket {
  std::string name;
  bool abstract = false;
};
std::optional<LocalSocket> localSocket(const std::string& address);

}  // namespace platform::ax::detail
