#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEventsCoreClient.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"

namespace QuorKit {

inline constexpr std::string_view kShortcutsDefaultsKey = "QuorShortcutKit_Shortcuts";

enum class HotKeyManagerError { carbonHotKeyExists, unknown, userConflict };
std::string_view message(HotKeyManagerError error);

struct HotKeyStatus {
  enum class Kind { registered, failedToRegister };
  Kind kind = Kind::registered;
  HotKey hotKey;
  std::optional<HotKeyManagerError> error;  // set only for failedToRegister

  static HotKeyStatus registered(HotKey hotKey) { return {Kind::registered, hotKey, std::nullopt}; }
  static HotKeyStatus failedToRegister(HotKey hotKey, HotKeyManagerError error) {
    return {Kind::failedToRegister, hotKey, error};
  }
  friend bool operator==(const HotKeyStatus&, const HotKeyStatus&) = default;
};

struct EventType {
  enum class Kind { keyDown, keyUp };
  Kind kind = Kind::keyDown;
  bool isRepeat = false;
  static const EventType plainKeyDown;
  static const EventType plainKeyUp;
  friend bool operator==(const EventType&, const EventType&) = default;
};

struct RegisteredHotKey {
  EventHotKeyRef ref = nullptr;
  HotKey hotKey;
  friend bool operator==(const RegisteredHotKey&, const RegisteredHotKey&) = default;
};

// Global hot keys by numeric shortcut id, stored in the shortcut table of the user defaults.
// Main thread only. Key repeats are synthesised from the keyboard's repeat delay and interval:
// the grab reports one press and one release for a held key.
//
// A stored shortcut that another program holds when `start` registers it is tried again every
// kTakenElsewhereRetryInterval while the manager runs, until it is registered, its id is
// registered or removed otherwise, or `stop`: the user's shortcut starts working as soon as the
// other program lets it go. Nothing tells a client when a grab is released.
class HotKeyManager final {
 public:
  using Handler = std::function<void(EventType)>;
  static constexpr std::chrono::seconds kTakenElsewhereRetryInterval{2};

  // Takes its clients from the dependency registry; registers nothing.
  HotKeyManager();
  ~HotKeyManager();
  HotKeyManager(const HotKeyManager&) = delete;
  HotKeyManager& operator=(const HotKeyManager&) = delete;

  // Created on first use, never destroyed.
  static HotKeyManager& shared();
  // The shared manager if something has made it already.
  static HotKeyManager* sharedIfCreated();

  void start();
  void stop();
  // `flag` becomes the registration's option bits (1 or 0).
  void register_(HotKey hotKey, std::int64_t id, bool flag);
  void unregister(std::int64_t id);
  void registerDefaults(const std::map<std::int64_t, HotKey>& defaults);
  // One handler per id; a later one replaces it. Handlers are never removed.
  void setHandler(std::int64_t id, Handler handler);
  // The outcome of the id's last registration attempt.
  std::optional<HotKeyStatus> status(std::int64_t id) const;
  // The hot key the id holds now (a refused change keeps the older one).
  std::optional<HotKey> registeredHotKey(std::int64_t id) const;
  // What the id's presses do with the keys typed right after them, now and after any later
  // registration of the id (none until set). Unlike the rest, it may be set before `start`.
  void setHandOff(std::int64_t id, HotKeyHandOff handOff);
  // Whether this manager holds `hotKey` under some id now.
  bool holds(const HotKey& hotKey) const;
  bool isResumed() const { return isResumed_; }

  OSStatus handleCarbonEvent(EventRef event);

  static std::uint32_t signature();

 private:
  void handleKeyDown(std::int64_t id);
  void cancelRepeats();
  platform::Task<void> repeatKey(std::weak_ptr<bool> alive, std::shared_ptr<platform::Clock> clock,
                                 std::int64_t id, Key key, platform::Clock::Duration delay,
                                 platform::Clock::Duration interval);
  void writeTableEntry(std::int64_t id, const HotKey& hotKey);
  platform::Task<void> retryTakenElsewhere(std::weak_ptr<bool> alive,
                                           std::shared_ptr<platform::Clock> clock);
  void registerTakenElsewhere();

  UserDefaultsClient userDefaultsClient_;
  CarbonEventsCoreClient carbonEventsCoreClient_;
  KeyboardHandOffClient keyboardHandOffClient_;
  NSApplicationClient nsApplicationClient_;
  NSEventClient nsEventClient_;
  std::shared_ptr<platform::Clock> continuousClock_;
  std::unordered_map<std::int64_t, RegisteredHotKey> activeRegistrations_;
  std::unordered_map<HotKey, std::int64_t> activeHotKeyIDs_;
  std::unordered_map<std::int64_t, HotKeyStatus> hotKeyStatuses_;
  EventHandlerRef eventHandlerRef_ = nullptr;
  std::unordered_map<std::int64_t, Handler> handlers_;
  // Ids pressed while registered but before anyone listened (the recorder of the welcome window
  // grabs the keys before the launch sets the handlers): each is handed to the handler set next.
  std::set<std::int64_t> pressedBeforeHandler_;
  bool isResumed_ = false;
  platform::TaskHandle<void> eventHotKeyTask_;
  // Stored shortcuts another program held at `start`, and the task that tries them again.
  std::set<std::int64_t> takenElsewhere_;
  platform::TaskHandle<void> retryTask_;
  std::shared_ptr<BoxedHotKeyHandler> eventHandlerBox_;
  // Lets a repeat task that outlives the manager see that it is gone.
  std::shared_ptr<bool> alive_;
};

// Reads the shortcut table's usable entries (id, hot key), in the table's order. Unusable
// entries are skipped; those that name a key but are no valid shortcut (isValidShortcut: the
// key "a" without a modifier) are added to `refused`, to be told.
std::vector<std::pair<std::int64_t, HotKey>> usableShortcuts(
    const UntypedValue::Dictionary& table,
    std::vector<std::pair<std::int64_t, HotKey>>* refused = nullptr);
// A shortcut id from its table key: optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> parseShortcutID(std::string_view text);

}  // namespace QuorKit
