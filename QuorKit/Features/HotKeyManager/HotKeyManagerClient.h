#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"

namespace QuorKit {

// The shared hot-key manager as a client. Main thread only.
struct HotKeyManagerClient {
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void(std::map<std::int64_t, HotKey>)> registerDefaults;
  std::function<void(HotKey, std::int64_t)> register_;
  std::function<void(std::int64_t)> unregister;
  // Only the newest stream of an id receives its events; making a new one finishes the older.
  std::function<platform::AsyncStream<EventType>(std::int64_t)> presses;
  // The outcome of the id's last registration attempt.
  std::function<std::optional<HotKeyStatus>(std::int64_t)> status;
  // The hot key the id holds now. A refused change leaves the older one held, so this can differ
  // from a failed status.
  std::function<std::optional<HotKey>(std::int64_t)> registeredHotKey;
  // What the id's presses do with the keys typed right after them: hold them for the window the
  // press opens, send the keyboard at once to the window a shown panel goes back to, or nothing.
  // The panel takes the held keys through KeyboardHandOffClient.
  std::function<void(std::int64_t, HotKeyHandOff)> setHandOff;

  static HotKeyManagerClient liveValue();
  static HotKeyManagerClient testValue();
  static HotKeyManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "hotKeyManagerClient";

  // The live operations over `manager` (the live value uses the shared one).
  static HotKeyManagerClient over(std::function<HotKeyManager&()> manager);
};

// Moves shortcut-table entries stored under legacy names to their ids. An entry already stored
// under the id wins; the legacy entry is removed either way. Writes only when something moved.
void migrateShortcutNamesToIDs(const std::map<std::string, std::int64_t>& names);

}  // namespace QuorKit
