#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEvents.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace QuorKit {

// Keys of one entry of the desktop's own shortcut table.
inline constexpr std::string_view kSymbolicHotKeyEnabled = "kHISymbolicHotKeyEnabled";
inline constexpr std::string_view kSymbolicHotKeyCode = "kHISymbolicHotKeyCode";
inline constexpr std::string_view kSymbolicHotKeyModifiers = "kHISymbolicHotKeyModifiers";

// The shortcuts the desktop takes for itself.
//
// X keeps no list of other clients' key grabs, so the table cannot be read whole: the live
// `copySymbolicHotKeys` gives the desktop-specific table (none is known yet: an empty array), and
// `isTakenElsewhere` asks the server whether another client holds one combination by trying to
// grab it on a private connection (refused with BadAccess when it is held).
struct SymbolicHotKeysClient {
  using Copied = std::pair<std::optional<UntypedValue>, OSStatus>;
  std::function<Copied()> copySymbolicHotKeys;
  // Virtual key code and Carbon modifier mask. A combination this process holds reads as taken.
  std::function<bool(std::uint32_t, std::uint32_t)> isTakenElsewhere;

  static SymbolicHotKeysClient liveValue();
  static SymbolicHotKeysClient testValue();
  static SymbolicHotKeysClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "symbolicHotKeysClient";
};

}  // namespace QuorKit
