#pragma once

// AT-SPI events as they travel on the accessibility bus. A listener names an event type the
// toolkits' way ("object:state-changed:focused"); on the bus it is a signal of interface
// org.a11y.atspi.Event.<Category>, member <Name> in CamelCase, with the detail as its first
// argument. The registry is told of every type someone listens to (toolkits send only those), and
// a match rule per type brings the signals to us.

#include <dbus/dbus.h>

#include <optional>
#include <string>

#include "Platform/Accessibility/Internal/Messages.h"

namespace platform::ax::detail {

struct Event {
  std::string type;  // "object:state-changed:focused"
  ObjectPath source;
  int detail1 = 0;
};

// The match rule that brings the signals of `type` ("window:activate", "object:children-changed",
// "object:property-change:accessible-name"), or nothing for a malformed type.
std::optional<std::string> matchRuleForEventType(const std::string& type);

// The event a signal carries, or nothing when it is no well-formed AT-SPI event.
std::optional<Event> eventFromSignal(DBusMessage* signal);

}  // namespace platform::ax::detail
