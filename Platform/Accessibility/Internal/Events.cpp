/*
 * Translates between event types such as "object:state-changed:focused" and the D-Bus signals that
 * carry them. matchRuleForEventType turns the first two parts into an interface and a member in
 * camel case, and eventFromSignal turns a received signal back into the dashed form. The two
 * conversions must mirror each other, or an event would arrive under another name than the one it
 * was registered with.
 */
#include "Platform/Accessibility/Internal/Events.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace platform::ax::detail {

namespace {

constexpr std::string_view kEventInterfacePrefix = "org.a11y.atspi.Event.";

// Cuts at the first two colons at most: "object" gives one part, "a:b:c:d" gives "a", "b" and
// "c:d", and "a:b:" ends with an empty third part.
std::vector<std::string> splitType(const std::string& type) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 2) {
    const auto colon = type.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(type.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(type.substr(start));  // the detail may itself hold colons
  return parts;
}

// Besides checking the form, this keeps quotes and commas out of the match rule, where the first
// two parts go in without a call to quotable.
bool isWord(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (!(std::islower(static_cast<unsigned char>(c)) || c == '-')) return false;
  return part.front() != '-' && part.back() != '-';
}

// "state-changed" -> "StateChanged"
std::string camelCase(std::string_view dashed) {
  std::string out;
  bool upper = true;
  for (char c : dashed) {
    if (c == '-') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// "StateChanged" -> "state-changed"
std::string dashed(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    const auto c = static_cast<unsigned char>(camel[i]);
    if (std::isupper(c) && i > 0) out += '-';
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Match rules quote their values with single quotes and have no escape inside them.
bool quotable(std::string_view value) {
  for (char c : value)
    if (c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

std::optional<std::string> matchRuleForEventType(const std::string& type) {
  const auto parts = splitType(type);
  if (parts.size() < 2 || !isWord(parts[0]) || !isWord(parts[1])) return std::nullopt;
  std::string rule = "type='signal',interface='" + std::string(kEventInterfacePrefix) +
                     camelCase(parts[0]) + "',member='" + camelCase(parts[1]) + "'";
  // "object:state-changed:focused" adds arg0='focused' to interface 'org.a11y.atspi.Event.Object'
  // and member 'StateChanged'. Without a detail, or with an empty one, the rule matches the signal
  // whatever its first argument is.
  if (parts.size() == 3 && !parts[2].empty()) {
    if (!quotable(parts[2])) return std::nullopt;
    rule += ",arg0='" + parts[2] + "'";
  }
  return rule;
}

std::optional<Event> eventFromSignal(DBusMessage* signal) {
  if (!signal || dbus_message_get_type(signal) != DBUS_MESSAGE_TYPE_SIGNAL) return std::nullopt;
  const char* iface = dbus_message_get_interface(signal);
  const char* member = dbus_message_get_member(signal);
  const char* sender = dbus_message_get_sender(signal);
  const char* path = dbus_message_get_path(signal);
  if (!iface || !member || !sender || !path) return std::nullopt;
  const std::string_view interface(iface);
  // The size test also refuses the bare prefix, which would leave the event type without its first
  // part.
  if (interface.size() <= kEventInterfacePrefix.size() ||
      interface.substr(0, kEventInterfacePrefix.size()) != kEventInterfacePrefix)
    return std::nullopt;
  // Every event starts (s detail, i detail1, i detail2, v data, ...).
  DBusMessageIter args;
  if (!dbus_message_iter_init(signal, &args) ||
      dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* detail = nullptr;
  dbus_message_iter_get_basic(&args, &detail);
  dbus_int32_t detail1 = 0;
  // A missing second argument, or one of another type, leaves detail1 at 0 and the event is still
  // reported.
  if (dbus_message_iter_next(&args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32)
    dbus_message_iter_get_basic(&args, &detail1);
  Event event;
  event.type = dashed(interface.substr(kEventInterfacePrefix.size())) + ":" + dashed(member);
  if (detail && *detail) event.type += std::string(":") + detail;
  event.source = ObjectPath{sender, path};
  event.detail1 = detail1;
  return event;
}

}  // namespace platform::ax::detail
