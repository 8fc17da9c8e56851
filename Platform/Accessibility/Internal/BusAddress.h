#pragma once

// Where the accessibility bus is. Looked up as toolkits look it up: AT_SPI_BUS_ADDRESS, then the
// AT_SPI_BUS property of the X root window, then org.a11y.Bus.GetAddress on the session bus.

#include <optional>
#include <string>

namespace platform::ax::detail {

struct BusAddress {
  std::string address;
  // Set when the root window had no AT_SPI_BUS property although an X display is there.
  bool rootPropertyMissing = false;
};

std::optional<BusAddress> accessibilityBusAddress();

// Qt 5 applications register on the accessibility bus only when they find its address on the
// root window. The bus launcher publishes it there when it starts with a display; one started
// without (activated before the display was known to the session bus) never does, and those
// applications stay unreachable. We publish the address the launcher gave us, as it would have.
bool publishOnRootWindow(const std::string& address);

}  // namespace platform::ax::detail
