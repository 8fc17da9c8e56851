/*
 * Builds D-Bus method calls and turns what comes back into plain C++ values or accessibility
 * errors. A request starts as a call message, optionally gets arguments appended, and is sent
 * elsewhere. A reply then goes through one of the decoders, most of which share a helper that
 * finds the first argument and looks through a variant. Decoders check the wire type before
 * fetching a value, because libdbus writes through an untyped pointer. Nothing is kept between
 * calls, and results are copied out, so they outlive the message they came from.
 */
#include "Platform/Accessibility/Internal/Messages.h"

#include <array>
#include <cstring>
#include <string_view>

namespace platform::ax::detail {

namespace {

// The names view string literals, so the table needs no allocation and its views stay valid for
// the whole run.
struct ErrorMapping {
  std::string_view name;
  AXError error;
};

// clang-format off
constexpr std::array kErrorMappings = {
  ErrorMapping{"org.freedesktop.DBus.Error.NoReply",          kAXErrorCannotComplete},
  ErrorMapping{"org.freedesktop.DBus.Error.Timeout",          kAXErrorCannotComplete},
  ErrorMapping{"org.freedesktop.DBus.Error.TimedOut",         kAXErrorCannotComplete},
  ErrorMapping{"org.freedesktop.DBus.Error.LimitsExceeded",   kAXErrorCannotComplete},
  ErrorMapping{"org.freedesktop.DBus.Error.NoMemory",         kAXErrorCannotComplete},
  ErrorMapping{"org.freedesktop.DBus.Error.ServiceUnknown",   kAXErrorInvalidUIElement},
  ErrorMapping{"org.freedesktop.DBus.Error.NameHasNoOwner",   kAXErrorInvalidUIElement},
  ErrorMapping{"org.freedesktop.DBus.Error.UnknownObject",    kAXErrorInvalidUIElement},
  ErrorMapping{"org.freedesktop.DBus.Error.UnknownMethod",    kAXErrorAttributeUnsupported},
  ErrorMapping{"org.freedesktop.DBus.Error.UnknownInterface", kAXErrorAttributeUnsupported},
  ErrorMapping{"org.freedesktop.DBus.Error.UnknownProperty",  kAXErrorAttributeUnsupported},
  ErrorMapping{"org.freedesktop.DBus.Error.NotSupported",     kAXErrorAttributeUnsupported},
  ErrorMapping{"org.freedesktop.DBus.Error.InvalidArgs",      kAXErrorIllegalArgument},
  ErrorMapping{"org.freedesktop.DBus.Error.Disconnected",     kAXErrorAPIDisabled},
  ErrorMapping{"org.freedesktop.DBus.Error.NoServer",         kAXErrorAPIDisabled},
  ErrorMapping{"org.freedesktop.DBus.Error.AccessDenied",     kAXErrorAPIDisabled},
  ErrorMapping{"org.freedesktop.DBus.Error.AuthFailed",       kAXErrorAPIDisabled},
};
// clang-format on

// Positions the iterator on the first argument, stepping into a Properties.Get variant.
bool firstArgument(DBusMessage* reply, DBusMessageIter& iter, DBusMessageIter& storage) {
  if (!reply || !dbus_message_iter_init(reply, &storage)) return false;
  if (dbus_message_iter_get_arg_type(&storage) == DBUS_TYPE_VARIANT) {
    // One variant level is opened: a Get reply holding an int32 leaves `iter` on the int32, just
    // as a plain int32 reply does through the copy below.
    dbus_message_iter_recurse(&storage, &iter);
  } else {
    iter = storage;
  }
  return true;
}

// Leaves `iter` on the struct, so a caller walking an array must advance it. Both fields are
// type-checked before they are fetched, and their text is copied into the result because the
// pointers belong to the message.
std::optional<ObjectPath> readRef(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  const char* bus = nullptr;
  dbus_message_iter_get_basic(&fields, &bus);
  dbus_message_iter_next(&fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&fields, &path);
  return ObjectPath{bus, path};
}

// T must be the exact C type libdbus stores for `type`, since get_basic writes that many bytes
// into `value`. This is why readBool asks for the 32-bit dbus_bool_t and converts afterwards.
template <class T>
std::optional<T> readBasic(DBusMessage* reply, int type) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) || dbus_message_iter_get_arg_type(&iter) != type)
    return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

// The items of the reply's first argument, when it is an array.
bool firstArrayItems(DBusMessage* reply, DBusMessageIter& items) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return false;
  // An empty array still succeeds, with `items` already at DBUS_TYPE_INVALID, so callers can tell
  // an empty list from a reply of another shape.
  dbus_message_iter_recurse(&iter, &items);
  return true;
}

// Sums the values from `iter` to the end of its level and leaves `iter` there; containers other
// than arrays recurse. A struct of the string ":1.5" and the path "/a" counts (4 + 5) + (2 + 5) +
// 4 = 20.
std::uint64_t valueBytes(DBusMessageIter& iter) {
  std::uint64_t bytes = 0;
  for (int type; (type = dbus_message_iter_get_arg_type(&iter)) != DBUS_TYPE_INVALID;
       dbus_message_iter_next(&iter)) {
    if (type == DBUS_TYPE_ARRAY) {
      // The array's length in bytes, as its encoding states it: no item is walked. libdbus keeps
      // the call only for this use, and reads it from an iterator inside the array: asked of
      // one at the array it reads what is not a length.
      DBusMessageIter items;
      dbus_message_iter_recurse(&iter, &items);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      bytes += static_cast<std::uint64_t>(dbus_message_iter_get_array_len(&items)) + 4;
#pragma GCC diagnostic pop
    } else if (type == DBUS_TYPE_STRUCT || type == DBUS_TYPE_VARIANT ||
               type == DBUS_TYPE_DICT_ENTRY) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&iter, &inner);
      bytes += valueBytes(inner) + 4;
    } else if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH ||
               type == DBUS_TYPE_SIGNATURE) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&iter, &s);
      // Five more than the text: a four-byte length and the closing NUL, so "abc" counts 8.
      bytes += (s ? std::strlen(s) : 0) + 5;
    } else {
      // Fixed-size values count a flat 8, the widest of them, even for a byte or a boolean.
      bytes += 8;
    }
  }
  return bytes;
}

}  // namespace

std::uint64_t messageBytes(DBusMessage* message) {
  DBusMessageIter iter;
  if (!message || !dbus_message_iter_init(message, &iter)) return 0;
  return valueBytes(iter);
}

// The returned Message owns the new message's reference and releases it when destroyed.
Message methodCall(const std::string& bus, const std::string& path, const char* iface,
                   const char* method) {
  return Message(dbus_message_new_method_call(bus.c_str(), path.c_str(), iface, method));
}

Message propertyGet(const std::string& bus, const std::string& path, const char* iface,
                    const char* property) {
  auto m = methodCall(bus, path, kPropertiesIface, "Get");
  // libdbus takes the address of each argument, for a string the address of its pointer. Get
  // expects the interface first, then the property.
  const char* i = iface;
  const char* p = property;
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &i, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
  return m;
}

void appendString(DBusMessage* m, const std::string& value) {
  const char* s = value.c_str();
  dbus_message_append_args(m, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID);
}
void appendInt32(DBusMessage* m, std::int32_t value) {
  dbus_message_append_args(m, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID);
}
void appendUInt32(DBusMessage* m, std::uint32_t value) {
  dbus_message_append_args(m, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
}

// A timeout maps to kAXErrorCannotComplete and is hard; an unknown property maps to
// kAXErrorAttributeUnsupported and is not.
bool isHardError(AXError e) {
  return e == kAXErrorInvalidUIElement || e == kAXErrorCannotComplete || e == kAXErrorAPIDisabled;
}

AXError errorFromDBusName(const std::string& name) {
  for (const auto& mapping : kErrorMappings)
    if (mapping.name == name) return mapping.error;
  // A name outside the table becomes a general failure, which isHardError does not count as hard.
  return kAXErrorFailure;
}

AXError callError(const std::string& name, const std::string& text,
                  const std::function<bool()>& nameGone) {
  const AXError e = errorFromDBusName(name);
  // Only NoReply is refined; Timeout and TimedOut keep kAXErrorCannotComplete. The text is tried
  // first, so `nameGone` runs only when it does not settle the matter, and it must then hold a
  // callable.
  if (e == kAXErrorCannotComplete && name == DBUS_ERROR_NO_REPLY &&
      (text.find("disconnected") != std::string::npos || nameGone()))
    return kAXErrorInvalidUIElement;
  return e;
}

void cutTitle(std::string& title) {
  if (title.size() <= kMaxTitleBytes) return;
  static constexpr std::string_view kEllipsis = "\u2026";
  // Room is left for the ellipsis, three bytes in UTF-8, so the cut starts at 1021. If a
  // three-byte character occupies bytes 1020 to 1022, the loop steps back to 1020 and the result
  // is 1023 bytes long.
  std::size_t end = kMaxTitleBytes - kEllipsis.size();
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
  title.resize(end);
  title += kEllipsis;
  // Shortening a string keeps its old capacity, so without this request a huge title could go on
  // holding its full buffer.
  title.shrink_to_fit();
}

std::optional<std::string> readString(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage)) return std::nullopt;
  const int type = dbus_message_iter_get_arg_type(&iter);
  // Object paths are accepted too, since libdbus hands both types out as a C string.
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&iter, &s);
  return std::string(s ? s : "");
}

std::optional<std::int32_t> readInt32(DBusMessage* reply) {
  return readBasic<dbus_int32_t>(reply, DBUS_TYPE_INT32);
}
std::optional<std::uint32_t> readUInt32(DBusMessage* reply) {
  return readBasic<dbus_uint32_t>(reply, DBUS_TYPE_UINT32);
}
std::optional<bool> readBool(DBusMessage* reply) {
  auto b = readBasic<dbus_bool_t>(reply, DBUS_TYPE_BOOLEAN);
  if (!b) return std::nullopt;
  return *b != 0;
}
std::optional<double> readDouble(DBusMessage* reply) {
  return readBasic<double>(reply, DBUS_TYPE_DOUBLE);
}

std::optional<ObjectPath> readObjectRef(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage)) return std::nullopt;
  return readRef(iter);
}

std::optional<std::vector<ObjectPath>> readObjectRefs(DBusMessage* reply) {
  DBusMessageIter items;
  if (!firstArrayItems(reply, items)) return std::nullopt;
  std::vector<ObjectPath> refs;
  while (dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
    auto ref = readRef(items);
    // One malformed reference rejects the whole list rather than returning a partial one.
    if (!ref) return std::nullopt;
    refs.push_back(std::move(*ref));
    dbus_message_iter_next(&items);
  }
  return refs;
}

std::optional<std::uint64_t> readStates(DBusMessage* reply) {
  DBusMessageIter items;
  if (!firstArrayItems(reply, items)) return std::nullopt;
  std::uint64_t states = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_UINT32;
       ++word) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&items, &bits);
    // The first word fills the low 32 bits and the second the high ones: {1, 2} gives 0x200000001.
    // Widening comes before the shift, as shifting a 32-bit value by 32 is undefined. With a
    // single word the high half stays zero.
    states |= static_cast<std::uint64_t>(bits) << (32 * word);
    dbus_message_iter_next(&items);
  }
  return states;
}

std::optional<std::vector<ActionInfo>> readActions(DBusMessage* reply) {
  DBusMessageIter items;
  if (!firstArrayItems(reply, items)) return std::nullopt;
  std::vector<ActionInfo> actions;
  while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&items, &fields);
    // Filled in wire order, which must match ActionInfo: name, description, key binding. An action
    // whose first three fields are not all strings fails the whole read.
    std::array<std::string, 3> texts;
    for (auto& text : texts) {
      if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
      const char* s = nullptr;
      dbus_message_iter_get_basic(&fields, &s);
      text = s ? s : "";
      dbus_message_iter_next(&fields);
    }
    actions.push_back({texts[0], texts[1], texts[2]});
    dbus_message_iter_next(&items);
  }
  return actions;
}

std::optional<std::vector<std::int32_t>> readInt32s(DBusMessage* reply, int count) {
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter)) return std::nullopt;
  // The numbers may come as fields of one struct or as separate arguments; with `count` 4, both a
  // struct of four int32 and four plain int32 arguments are read.
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    iter = inner;
  }
  std::vector<std::int32_t> values;
  while (static_cast<int>(values.size()) < count &&
         dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_INT32) {
    dbus_int32_t v = 0;
    dbus_message_iter_get_basic(&iter, &v);
    values.push_back(v);
    dbus_message_iter_next(&iter);
  }
  // Too few leading int32 values is a failure, while anything after the first `count` is ignored.
  if (static_cast<int>(values.size()) != count) return std::nullopt;
  return values;
}

}  // namespace platform::ax::detail
