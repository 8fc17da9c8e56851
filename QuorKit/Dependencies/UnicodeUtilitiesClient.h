#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"

struct xkb_keymap;

namespace QuorKit {

// What a key shows in the current keyboard layout, without modifiers, by its virtual key code
// (the key's position, as stored hot keys name it). Live: libxkbcommon over the X server's
// keymap, in the locked group, or the first group with Latin letters when the locked one has
// none. A key code outside 0 to 65535, a position without a key, or no X server: none. A dead
// key, or a key without characters, gives the empty string; no dead-key state carries over.
struct UnicodeUtilitiesClient {
  std::function<std::optional<std::string>(std::int64_t keyCode)> translate =
      platform::unimplemented<std::optional<std::string>(std::int64_t)>(
          "UnicodeUtilitiesClient.translate");

  static UnicodeUtilitiesClient liveValue();
  static UnicodeUtilitiesClient testValue() { return UnicodeUtilitiesClient{}; }
  static UnicodeUtilitiesClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "unicodeUtilitiesClient";
};

namespace keyTranslation {
// The evdev code of the key at a virtual key code's position; none for codes without a key.
std::optional<std::uint32_t> evdevCode(std::int64_t virtualKey);
// The translation in one group of a keymap (the live value's core, testable without a display).
std::optional<std::string> translate(xkb_keymap* keymap, std::uint32_t group,
                                     std::int64_t virtualKey);
// The group the live value translates in: `locked` when it has Latin letters, else the first
// group that does.
std::uint32_t asciiCapableGroup(xkb_keymap* keymap, std::uint32_t locked);
}  // namespace keyTranslation

}  // namespace QuorKit
