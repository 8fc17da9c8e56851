/*
 * Builds D-Bus method calls, maps D-Bus error names to AXError codes and decodes replies into C++
 * values. Apart from readInt32s, the iterator-based readers share firstArgument, which hides
 * whether a value came bare or in a variant, and compare the wire type before fetching, because
 * libdbus writes by that type into whatever pointer it gets. The bulk cache reply goes another
 * way: it is marshalled to bytes and a WireReader walks them with one position shared by the
 * nested reads, so fields must be read in wire order.
 */
#include "Platform/Accessibility/Internal/DBus.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform::ax::detail {

namespace {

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
  // dbus_message_iter_init returns false for a message without arguments, so an empty reply fails
  // just as a null one does.
  if (!reply || !dbus_message_iter_init(reply, &storage)) return false;
  if (dbus_message_iter_get_arg_type(&storage) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&storage, &iter);
  } else {
    iter = storage;
  }
  return true;
}

// Reads one (so) struct, bus name then object path, and leaves `iter` on it; a caller that reads a
// list steps on by itself.
std::optional<ObjectPath> readRef(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  const char* bus = nullptr;
  dbus_message_iter_get_basic(&fields, &bus);
  // The result can be ignored: past the last field the iterator reports DBUS_TYPE_INVALID, which
  // the next check turns away.
  dbus_message_iter_next(&fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&fields, &path);
  return ObjectPath{bus, path};
}

// T must have the size libdbus writes for `type`. That is why readBool asks for dbus_bool_t, which
// is 32 bits wide, and not for a C++ bool, which the write would overrun.
template <class T>
std::optional<T> readBasic(DBusMessage* reply, int type) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) || dbus_message_iter_get_arg_type(&iter) != type)
    return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

}  // namespace

Message methodCall(const std::string& bus, const std::string& path, const char* iface,
                   const char* method) {
  return Message(dbus_message_new_method_call(bus.c_str(), path.c_str(), iface, method));
}

// The reply to this call carries its value in a variant, which firstArgument opens.
Message propertyGet(const std::string& bus, const std::string& path, const char* iface,
                    const char* property) {
  auto m = methodCall(bus, path, kPropertiesIface, "Get");
  const char* i = iface;
  const char* p = property;
  // libdbus takes the address of each value, for a string a pointer to the char pointer, and stops
  // at DBUS_TYPE_INVALID; without that end mark it would read on past the arguments.
  dbus_message_append_args(m.get(), DBUS_TYPE_STRING, &i, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
  return m;
}

// Appends after the arguments already in the message, so calls must follow the order of the
// method's signature. The text must be valid UTF-8 and ends at its first NUL.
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

// True for codes about the object, the call or the bus as a whole, not about one attribute. A
// NoReply error becomes kAXErrorCannotComplete and counts; UnknownMethod becomes
// kAXErrorAttributeUnsupported and does not.
bool isHardError(AXError e) {
  return e == kAXErrorInvalidUIElement || e == kAXErrorCannotComplete || e == kAXErrorAPIDisabled;
}

// Whole names are compared, case included; a name that is not in the table becomes
// kAXErrorFailure, which isHardError does not count.
AXError errorFromDBusName(const std::string& name) {
  for (const auto& mapping : kErrorMappings)
    if (mapping.name == name) return mapping.error;
  return kAXErrorFailure;
}

std::optional<std::string> readString(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage)) return std::nullopt;
  const int type = dbus_message_iter_get_arg_type(&iter);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&iter, &s);
  // `s` points into the message, so the text is copied before the reply can be released.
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

// All or nothing: one element that is not a reference discards the list, so a caller does not
// mistake a part for the whole. An empty array gives an empty vector, not nullopt.
std::optional<std::vector<ObjectPath>> readObjectRefs(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  std::vector<ObjectPath> refs;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  while (dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
    auto ref = readRef(items);
    if (!ref) return std::nullopt;
    refs.push_back(std::move(*ref));
    dbus_message_iter_next(&items);
  }
  return refs;
}

// Joins up to two 32-bit words, the low one first: the words 1 and 2 give 1 + (2 << 32) =
// 0x200000001. A missing word leaves its bits zero, and words after the second are ignored.
std::optional<std::uint64_t> readStates(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  std::uint64_t states = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_UINT32;
       ++word) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&items, &bits);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    states |= static_cast<std::uint64_t>(bits) << (32 * word);
    dbus_message_iter_next(&items);
  }
  return states;
}

// Takes the first three strings of each struct in wire order and ignores later fields. An array of
// anything but structs gives an empty list, not nullopt.
std::optional<std::vector<ActionInfo>> readActions(DBusMessage* reply) {
  DBusMessageIter storage, iter;
  if (!firstArgument(reply, iter, storage) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::nullopt;
  std::vector<ActionInfo> actions;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&items, &fields);
    std::array<std::string, 3> texts;
    for (auto& text : texts) {
      // A struct with fewer than three fields fails here too, and the whole list is then given up.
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

// Reads `count` integers that come either as separate arguments or as the fields of one struct:
// iiii and (iiii) give the same four values. Too few give nullopt, and extra ones are ignored.
// Variants are not opened, so a Properties.Get reply does not fit here.
std::optional<std::vector<std::int32_t>> readInt32s(DBusMessage* reply, int count) {
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter)) return std::nullopt;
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
  if (static_cast<int>(values.size()) != count) return std::nullopt;
  return values;
}

namespace {

// Reads a message in the D-Bus wire format, from its start (alignment counts from there). libdbus
// validated the message when it arrived; the reader only keeps within its bytes.
class WireReader {
 public:
  // The bytes are not owned: they must outlive the reader and the string views it hands out.
  // `swap` means that the message's byte order is not the machine's.
  WireReader(const unsigned char* data, std::size_t size, bool swap)
      : data_(data), size_(size), swap_(swap) {}

  std::size_t at() const { return at_; }
  // Takes an absolute offset; size_ itself is allowed, as the end. The moves in this class keep
  // at_ <= size_, so that size_ - at_ in the checks below cannot wrap around.
  bool skipTo(std::size_t offset) {
    if (offset > size_) return false;
    at_ = offset;
    return true;
  }
  // Rounds up to a multiple of n: from 13 with n = 4 it goes to (13 + 3) / 4 * 4 = 16, and 16
  // stays 16.
  bool align(std::size_t n) { return skipTo((at_ + n - 1) / n * n); }
  std::optional<std::uint32_t> u32() {
    if (!align(4) || size_ - at_ < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, data_ + at_, 4);
    at_ += 4;
    return swap_ ? __builtin_bswap32(value) : value;
  }
  // A string or an object path: its length, its bytes and a NUL.
  std::optional<std::string_view> text() {
    const auto length = u32();
    // The test is <= and not <, because the NUL must fit as well: with 5 bytes left, a text of 4
    // passes and one of 5 does not.
    if (!length || size_ - at_ <= *length) return std::nullopt;
    const std::string_view value(reinterpret_cast<const char*>(data_) + at_, *length);
    at_ += *length + 1;
    return value;
  }
  // An object reference, (so): bus name and path.
  std::optional<std::pair<std::string_view, std::string_view>> ref() {
    // The wire format starts a struct at a multiple of 8, whatever its first field is.
    if (!align(8)) return std::nullopt;
    const auto bus = text();
    const auto path = bus ? text() : std::nullopt;
    if (!path) return std::nullopt;
    return std::pair(*bus, *path);
  }
  // An array's length; its elements end at the returned offset.
  std::optional<std::size_t> arrayEnd(std::size_t elementAlignment) {
    // The length leaves out the padding before the first element, so the reader aligns before
    // adding it. With the length word at 16, elements aligned to 8 and a length of 40, the reader
    // moves from 20 to 24 and the end is 64. An empty array has that padding too.
    const auto length = u32();
    if (!length || !align(elementAlignment) || size_ - at_ < *length) return std::nullopt;
    return at_ + *length;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  bool swap_;
  std::size_t at_ = 0;
};

// Reads one element in the field order of the signature that readCacheItems checks. Each step runs
// only if the one before it succeeded, so testing the last result covers the chain. The second
// reference and the index are read only to get past them. Texts are copied into the item, which
// outlives the bytes.
std::optional<CacheItem> readCacheItem(WireReader& r) {
  CacheItem item;
  const auto ref = r.ref();
  const auto application = ref ? r.ref() : std::nullopt;
  const auto parent = application ? r.ref() : std::nullopt;
  const auto index = parent ? r.u32() : std::nullopt;  // not reliable: GTK gives -1 for some
  const auto count = index ? r.u32() : std::nullopt;
  const auto interfacesEnd = count ? r.arrayEnd(4) : std::nullopt;
  if (!interfacesEnd) return std::nullopt;
  item.ref = ObjectPath{std::string(ref->first), std::string(ref->second)};
  item.parent = ObjectPath{std::string(parent->first), std::string(parent->second)};
  // The field is signed on the wire; the cast turns 0xFFFFFFFF back into -1.
  item.childCount = static_cast<std::int32_t>(*count);
  // Reading goes on after a match, because the next field starts where this array ends.
  while (r.at() < *interfacesEnd) {
    const auto name = r.text();
    if (!name) return std::nullopt;
    if (*name == kActionIface) item.hasAction = true;
  }
  const auto name = r.text();
  const auto role = name ? r.u32() : std::nullopt;
  const auto description = role ? r.text() : std::nullopt;
  const auto statesEnd = description ? r.arrayEnd(4) : std::nullopt;
  if (!statesEnd) return std::nullopt;
  item.name = std::string(*name);
  item.role = *role;
  for (int word = 0; word < 2 && r.at() < *statesEnd; ++word) {
    const auto bits = r.u32();
    if (!bits) return std::nullopt;
    item.states |= static_cast<std::uint64_t>(*bits) << (32 * word);
  }
  // Passes over state words after the second, so that the next item is read from its own start.
  if (!r.skipTo(*statesEnd)) return std::nullopt;
  return item;
}

}  // namespace

// The answer holds every object of the application. It is read from the message's bytes: going
// through libdbus's iterator field by field cost five times as much, more than handling all the
// other replies of a GTK menu read.
std::optional<std::vector<CacheItem>> readCacheItems(DBusMessage* reply) {
  // WireReader does not check types, so any other layout has to be turned away here or its bytes
  // would be taken for the wrong fields.
  if (!reply || std::string_view(dbus_message_get_signature(reply)) != "a((so)(so)(so)iiassusau)")
    return std::nullopt;
  char* bytes = nullptr;
  int length = 0;
  if (!dbus_message_marshal(reply, &bytes, &length)) return std::nullopt;
  // libdbus allocated the copy, so it must be released with dbus_free, on the early returns as
  // well.
  const std::unique_ptr<char, decltype(&dbus_free)> owned(bytes, &dbus_free);
  // The fixed header: byte order, type, flags, version, body length, serial, then the length of
  // the header fields; the body follows them at the next multiple of 8.
  constexpr std::size_t kFixedHeader = 16;
  const auto size = static_cast<std::size_t>(length);
  if (size < kFixedHeader || (bytes[0] != DBUS_LITTLE_ENDIAN && bytes[0] != DBUS_BIG_ENDIAN))
    return std::nullopt;
  const bool swap = bytes[0] != (std::endian::native == std::endian::little ? DBUS_LITTLE_ENDIAN
                                                                            : DBUS_BIG_ENDIAN);
  WireReader r(reinterpret_cast<const unsigned char*>(bytes), size, swap);
  std::optional<std::uint32_t> fieldsLength;
  // The word at 12 is the last of the fixed header, so reading it leaves the reader at 16, where
  // the header fields start. If they take 61 bytes, they end at 77 and align(8) puts the body at
  // 80.
  if (r.skipTo(12)) fieldsLength = r.u32();
  if (!fieldsLength || !r.skipTo(r.at() + *fieldsLength) || !r.align(8)) return std::nullopt;
  const auto end = r.arrayEnd(8);
  if (!end) return std::nullopt;
  std::vector<CacheItem> items;
  while (r.at() < *end) {
    if (!r.align(8)) return std::nullopt;
    auto item = readCacheItem(r);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// The application names the address itself: only a local socket is accepted, and only its name
// is kept, so that no other transport or option (unixexec, tcp, ...) is used.
std::optional<LocalSocket> localSocket(const std::string& address) {
  DBusAddressEntry** entries = nullptr;
  int count = 0;
  if (!dbus_parse_address(address.c_str(), &entries, &count, nullptr)) return std::nullopt;
  std::optional<LocalSocket> out;
  // An address may list several alternatives; a list of more than one is refused rather than
  // chosen from.
  if (count == 1 && std::string_view(dbus_address_entry_get_method(entries[0])) == "unix") {
    const char* path = dbus_address_entry_get_value(entries[0], "path");
    const char* abstract = dbus_address_entry_get_value(entries[0], "abstract");
    // Exactly one of the two keys must be present. unix:path=/tmp/a gives {"/tmp/a", false} and
    // unix:abstract=/tmp/a gives {"/tmp/a", true}; both keys or neither give nullopt.
    if ((path != nullptr) != (abstract != nullptr))
      out = LocalSocket{path ? path : abstract, !path};
  }
  dbus_address_entries_free(entries);
  return out;
}

}  // namespace platform::ax::detail
