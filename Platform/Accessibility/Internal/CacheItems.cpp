#include "Platform/Accessibility/Internal/CacheItems.h"

#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace platform::ax::detail {

namespace {

// Reads a message in the D-Bus wire format, from its start (alignment counts from there). libdbus
// validated the message when it arrived; the reader only keeps within its bytes.
class WireReader {
 public:
  WireReader(const unsigned char* data, std::size_t size, bool swap)
      : data_(data), size_(size), swap_(swap) {}

  std::size_t at() const { return at_; }
  bool skipTo(std::size_t offset) {
    if (offset > size_) return false;
    at_ = offset;
    return true;
  }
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
    if (!length || size_ - at_ <= *length) return std::nullopt;
    const std::string_view value(reinterpret_cast<const char*>(data_) + at_, *length);
    at_ += *length + 1;
    return value;
  }
  // An object reference, (so): bus name and path.
  std::optional<std::pair<std::string_view, std::string_view>> ref() {
    if (!align(8)) return std::nullopt;
    const auto bus = text();
    const auto path = bus ? text() : std::nullopt;
    if (!path) return std::nullopt;
    return std::pair(*bus, *path);
  }
  // An array's length; its elements end at the returned offset.
  std::optional<std::size_t> arrayEnd(std::size_t elementAlignment) {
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
  item.childCount = static_cast<std::int32_t>(*count);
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
  item.name = std::string(name->substr(0, kMaxTitleBytes + 1));
  cutTitle(item.name);
  item.role = *role;
  for (int word = 0; word < 2 && r.at() < *statesEnd; ++word) {
    const auto bits = r.u32();
    if (!bits) return std::nullopt;
    item.states |= static_cast<std::uint64_t>(*bits) << (32 * word);
  }
  if (!r.skipTo(*statesEnd)) return std::nullopt;
  return item;
}

}  // namespace

// The answer holds every object of the application. It is read from the message's bytes: going
// through libdbus's iterator field by field cost five times as much, more than handling all the
// other replies of a GTK menu read.
std::optional<std::vector<CacheItem>> readCacheItems(DBusMessage* reply) {
  if (!reply || std::string_view(dbus_message_get_signature(reply)) != "a((so)(so)(so)iiassusau)")
    return std::nullopt;
  char* bytes = nullptr;
  int length = 0;
  if (!dbus_message_marshal(reply, &bytes, &length)) return std::nullopt;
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

}  // namespace platform::ax::detail
