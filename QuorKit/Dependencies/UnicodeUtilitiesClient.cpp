/*
 * Finds the text a key gives in the current X keyboard layout, starting from a virtual key code. A
 * call of the live client checks the code, opens an X connection, reads the core keyboard's keymap
 * and state, chooses a group that can type ASCII, and translates the key in that group. On the way
 * the code becomes an evdev code by table lookup and then an X keycode by a fixed offset. Nothing
 * is kept between calls, so each one sees the layout in force at that moment.
 */
#include "QuorKit/Dependencies/UnicodeUtilitiesClient.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace QuorKit {

namespace {

// Virtual key code -> evdev code of the key in that position (ANSI and ISO keyboards).
struct KeyPosition {
  std::uint16_t virtualKey;
  std::uint16_t evdev;
};
// clang-format off
constexpr KeyPosition kKeyPositions[] = {
    {0x00, 30},  {0x01, 31},  {0x02, 32},  {0x03, 33},  {0x04, 35},  {0x05, 34},  {0x06, 44},
    {0x07, 45},  {0x08, 46},  {0x09, 47},  {0x0A, 86},  {0x0B, 48},  {0x0C, 16},  {0x0D, 17},
    {0x0E, 18},  {0x0F, 19},  {0x10, 21},  {0x11, 20},  {0x12, 2},   {0x13, 3},   {0x14, 4},
    {0x15, 5},   {0x16, 7},   {0x17, 6},   {0x18, 13},  {0x19, 10},  {0x1A, 8},   {0x1B, 12},
    {0x1C, 9},   {0x1D, 11},  {0x1E, 27},  {0x1F, 24},  {0x20, 22},  {0x21, 26},  {0x22, 23},
    {0x23, 25},  {0x24, 28},  {0x25, 38},  {0x26, 36},  {0x27, 40},  {0x28, 37},  {0x29, 39},
    {0x2A, 43},  {0x2B, 51},  {0x2C, 53},  {0x2D, 49},  {0x2E, 50},  {0x2F, 52},  {0x30, 15},
    {0x31, 57},  {0x32, 41},  {0x33, 14},  {0x35, 1},   {0x36, 126}, {0x37, 125}, {0x38, 42},
    {0x39, 58},  {0x3A, 56},  {0x3B, 29},  {0x3C, 54},  {0x3D, 100}, {0x3E, 97},  {0x40, 187},
    {0x41, 83},  {0x43, 55},  {0x45, 78},  {0x47, 69},  {0x48, 115}, {0x49, 114}, {0x4A, 113},
    {0x4B, 98},  {0x4C, 96},  {0x4E, 74},  {0x4F, 188}, {0x50, 189}, {0x51, 117}, {0x52, 82},
    {0x53, 79},  {0x54, 80},  {0x55, 81},  {0x56, 75},  {0x57, 76},  {0x58, 77},  {0x59, 71},
    {0x5A, 190}, {0x5B, 72},  {0x5C, 73},  {0x5D, 124}, {0x5E, 89},  {0x5F, 121}, {0x60, 63},
    {0x61, 64},  {0x62, 65},  {0x63, 61},  {0x64, 66},  {0x65, 67},  {0x67, 87},  {0x69, 183},
    {0x6A, 186}, {0x6B, 184}, {0x6D, 68},  {0x6F, 88},  {0x71, 185}, {0x72, 138}, {0x73, 102},
    {0x74, 104}, {0x75, 111}, {0x76, 62},  {0x77, 107}, {0x78, 60},  {0x79, 109}, {0x7A, 59},
    {0x7B, 105}, {0x7C, 106}, {0x7D, 108}, {0x7E, 103},
};
// clang-format on

// X keycodes are evdev codes plus 8.
constexpr std::uint32_t kEvdevOffset = 8;
// The A key: a group whose A key gives a Latin letter can type ASCII.
constexpr std::int64_t kVirtualKeyA = 0x00;

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::optional<std::string> liveTranslate(std::int64_t keyCode) {
  // Checked before anything is opened: a code that does not fit 16 bits names no key.
  if (!keyTranslation::evdevCode(keyCode)) return std::nullopt;
  // Declared first so that it is destroyed last: the state, keymap and context are released before
  // the connection closes.
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, nullptr));
  // xcb_connect reports failure through the connection's error state, not a null pointer, so the
  // second test is the one that notices a missing X server. The deleter still frees a failed
  // connection.
  if (!connection || xcb_connection_has_error(connection.get())) return std::nullopt;
  // Must come before the other xkb_x11 calls, which need the extension set up on this connection.
  // The null pointers decline the version and event numbers, as no events are read here.
  if (!xkb_x11_setup_xkb_extension(
          connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return std::nullopt;
  }
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return std::nullopt;
  std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!context) return std::nullopt;
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(xkb_x11_keymap_new_from_device(
      context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::nullopt;
  std::unique_ptr<xkb_state, StateDeleter> state(
      xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
  if (!state) return std::nullopt;
  // Only the group is taken from the server's state. Modifiers held at this moment have no effect,
  // since translate() builds its own state.
  const auto locked = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  const auto group = keyTranslation::asciiCapableGroup(keymap.get(), locked);
  return keyTranslation::translate(keymap.get(), group, keyCode);
}

}  // namespace

namespace keyTranslation {

std::optional<std::uint32_t> evdevCode(std::int64_t virtualKey) {
  // A code in range but not in the table, such as 0x34, also ends in nullopt, after the loop.
  if (virtualKey < 0 || virtualKey > 0xFFFF) return std::nullopt;
  for (const auto& position : kKeyPositions) {
    if (position.virtualKey == virtualKey) return position.evdev;
  }
  return std::nullopt;
}

std::optional<std::string> translate(xkb_keymap* keymap, std::uint32_t group,
                                     std::int64_t virtualKey) {
  const auto evdev = evdevCode(virtualKey);
  if (!evdev || !keymap) return std::nullopt;
  // For the A key, 0x00 becomes evdev 30 and then X keycode 38.
  const xkb_keycode_t keycode = *evdev + kEvdevOffset;
  if (keycode < xkb_keymap_min_keycode(keymap) || keycode > xkb_keymap_max_keycode(keymap)) {
    return std::nullopt;
  }
  // A fresh state for every call: no modifiers, and no dead key from an earlier call.
  std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap));
  if (!state) return std::nullopt;
  // The five zeros clear the modifiers and the depressed and latched layouts; the group goes in as
  // the locked layout.
  xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
  // The first call only measures. The size leaves out the terminating NUL, hence the extra byte
  // below: "é" has size 2, needs a 3-byte buffer, and is cut back to 2.
  const int size = xkb_state_key_get_utf8(state.get(), keycode, nullptr, 0);
  // The key exists but gives no text, which callers can tell apart from nullopt.
  if (size <= 0) return std::string();
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  xkb_state_key_get_utf8(state.get(), keycode, text.data(), text.size());
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Tries the locked group first, then the others in ascending order, and falls back to the locked
// one. With a US layout in group 0 and a Russian one locked in group 1, the A key gives the
// two-byte "ф" in group 1 and "a" in group 0, so the result is 0.
std::uint32_t asciiCapableGroup(xkb_keymap* keymap, std::uint32_t locked) {
  const auto isLatin = [&](std::uint32_t group) {
    const auto text = translate(keymap, group, kVirtualKeyA);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // comparison.
    return text && text->size() == 1 && static_cast<unsigned char>((*text)[0]) < 0x80;
  };
  if (isLatin(locked)) return locked;
  const auto groups = xkb_keymap_num_layouts(keymap);
  for (std::uint32_t group = 0; group < groups; ++group) {
    if (isLatin(group)) return group;
  }
  return locked;
}

}  // namespace keyTranslation

UnicodeUtilitiesClient UnicodeUtilitiesClient::liveValue() {
  return UnicodeUtilitiesClient{.translate = liveTranslate};
}

}  // namespace QuorKit
