#pragma once

// The answer to org.a11y.atspi.Cache.GetItems, read from the message's bytes.

#include <dbus/dbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

// One object of org.a11y.atspi.Cache.GetItems (the a((so)(so)(so)iiassusau) form).
struct CacheItem {
  ObjectPath ref;
  ObjectPath parent;
  std::int32_t childCount = 0;
  bool hasAction = false;
  std::string name;
  std::uint32_t role = 0;
  std::uint64_t states = 0;
};
std::optional<std::vector<CacheItem>> readCacheItems(DBusMessage* reply);

}  // namespace platform::ax::detail
