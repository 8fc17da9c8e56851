/*
 * Keeps global hot keys registered with the Carbon event system and passes their presses, releases
 * and synthesised repeats to one handler per id. `start` reads the stored table, registers its
 * usable entries through register_ and installs one event callback, which leads to
 * handleCarbonEvent and, for a press, to handleKeyDown and the repeatKey coroutine.
 * activeRegistrations_ (id to hot key) and activeHotKeyIDs_ (hot key to id) mirror each other and
 * have to change together. Coroutines and the callback can outlast the manager, so they hold a
 * weak reference to `alive_` and test it before they touch members.
 */
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/Logger.h"

namespace QuorKit {

namespace {

using Dictionary = UntypedValue::Dictionary;

// Null until shared() fills it. Returning a reference to the pointer lets sharedIfCreated look
// without creating a manager.
HotKeyManager*& sharedSlot() {
  static HotKeyManager* manager = nullptr;
  return manager;
}

// The field names and integer types must match what usableShortcuts looks up, or stored entries
// would be skipped at the next start.
Dictionary tableEntry(const HotKey& hotKey) {
  return Dictionary{{"keyCode", UntypedValue(rawValue(hotKey.key))},
                    {"modifiers", UntypedValue(hotKey.modifiers.carbon())}};
}

platform::Clock::Duration seconds(double value) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, also
  // becomes zero.
  if (!(value > 0)) return platform::Clock::Duration::zero();
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

const EventType EventType::plainKeyDown{EventType::Kind::keyDown, false};
const EventType EventType::plainKeyUp{EventType::Kind::keyUp, false};

std::string_view message(HotKeyManagerError error) {
  switch (error) {
    case HotKeyManagerError::carbonHotKeyExists:
      return "This keyboard shortcut is already in use by another application.";
    case HotKeyManagerError::unknown:
      return "Something went wrong.";
    case HotKeyManagerError::userConflict:
      return "The chosen keyboard shortcut conflicts with an existing one.";
  }
  return "Something went wrong.";
}

// Different names can give one id: "7", "+7" and "007" all parse to 7. A second sign, as in "+-7",
// fails the digit check.
std::optional<std::int64_t> parseShortcutID(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed unsigned so that the most negative value is in range.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // A number beyond 64 bits, even unsigned, is reported by from_chars as out of range and refused
  // here.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maxPositive + 1) return std::nullopt;
    // The magnitude 9223372036854775808 does not fit a positive int64_t, so it cannot be cast and
    // then negated like the others; it maps straight to the minimum.
    return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::vector<std::pair<std::int64_t, HotKey>> usableShortcuts(
    const Dictionary& table, std::vector<std::pair<std::int64_t, HotKey>>* refused) {
  std::vector<std::pair<std::int64_t, HotKey>> out;
  for (const auto& [name, value] : table) {
    auto id = parseShortcutID(name);
    if (!id) continue;
    const auto* entry = value.asDictionary();
    if (!entry) continue;
    auto code = entry->find("keyCode");
    auto mods = entry->find("modifiers");
    if (code == entry->end() || mods == entry->end()) continue;
    // An entry whose fields have another type is skipped like one that lacks them, so one damaged
    // entry does not keep the others from loading.
    const auto* codeValue = code->second.asInteger();
    const auto* modsValue = mods->second.asInteger();
    if (!codeValue || !modsValue) continue;
    auto key = keyFromRawValue(*codeValue);
    if (!key) continue;
    const HotKey hotKey{*key, Modifiers::fromCarbon(*modsValue)};
    // Reached only when both the id and the key could be read, so a refused entry can be named in
    // the log.
    if (!isValidShortcut(hotKey)) {
      if (refused != nullptr) refused->emplace_back(*id, hotKey);
      continue;
    }
    out.emplace_back(*id, hotKey);
  }
  return out;
}

HotKeyManager::HotKeyManager()
    : userDefaultsClient_(platform::dependency<UserDefaultsClient>()),
      carbonEventsCoreClient_(platform::dependency<CarbonEventsCoreClient>()),
      keyboardHandOffClient_(platform::dependency<KeyboardHandOffClient>()),
      nsApplicationClient_(platform::dependency<NSApplicationClient>()),
      nsEventClient_(platform::dependency<NSEventClient>()),
      continuousClock_(platform::dependency<platform::ContinuousClockKey>()),
      eventHandlerBox_(std::make_shared<BoxedHotKeyHandler>()),
      alive_(std::make_shared<bool>(true)) {}

// Both tasks are cancelled first; a frame that still runs later finds `alive_` expired, since this
// object holds the only lasting strong reference.
HotKeyManager::~HotKeyManager() {
  cancelRepeats();
  retryTask_.cancel();
  // The installed handler outlives us; its box must no longer reach this object.
  eventHandlerBox_->callback = [](EventRef) { return eventNotHandledErr; };
}

HotKeyManager& HotKeyManager::shared() {
  auto& slot = sharedSlot();
  if (!slot) slot = new HotKeyManager();
  return *slot;
}

HotKeyManager* HotKeyManager::sharedIfCreated() {
  return sharedSlot();
}

std::uint32_t HotKeyManager::signature() {
  // Packs the four letters into 32 bits, the first one highest, giving 0x514D4B53. Registration
  // and handleCarbonEvent both use this value: it is how the manager tells its own hot keys from
  // others.
  static const std::uint32_t value = [] {
    std::uint32_t packed = 0;
    for (char16_t unit : std::u16string_view(u"QMKS")) packed = packed * 256 + unit;
    return packed;
  }();
  return value;
}

void HotKeyManager::start() {
  if (isResumed_) return;
  isResumed_ = true;
  // Without a stored table nothing is registered here, but the event handler is still installed
  // for shortcuts registered later.
  auto table = userDefaultsClient_.dictionary(std::string(kShortcutsDefaultsKey));
  if (table) {
    std::vector<std::pair<std::int64_t, HotKey>> refused;
    const auto usable = usableShortcuts(*table, &refused);
    static const platform::Logger log(platform::logs::hotKeys);
    for (const auto& [id, hotKey] : refused) {
      log.error("The stored keyboard shortcut " + std::to_string(id) + " (keyCode " +
                std::to_string(rawValue(hotKey.key)) + ", modifiers " +
                std::to_string(hotKey.modifiers.carbon()) + ") is not registered: " +
                std::string(kInvalidShortcutMessage) + " Settings can set another.");
    }
    // `usable` is a separate list, so the table writes that register_ makes do not disturb this
    // loop. If two entries name the same combination, the first keeps it and the second ends as a
    // userConflict, which is not retried.
    for (const auto& [id, hotKey] : usable) {
      register_(hotKey, id, true);
      const auto outcome = status(id);
      if (outcome && outcome->error == HotKeyManagerError::carbonHotKeyExists) {
        takenElsewhere_.insert(id);
      }
    }
  }
  if (!takenElsewhere_.empty()) {
    retryTask_ =
        platform::spawn(retryTakenElsewhere(alive_, continuousClock_), platform::mainExecutor());
  }
  // The handler stays installed across `stop`, so a second `start` must not add another one. If
  // installation failed, the reference is still null and the next `stop` and `start` try again.
  if (eventHandlerRef_) return;
  auto target = carbonEventsCoreClient_.getEventDispatcherTarget();
  if (!target) return;
  std::weak_ptr<bool> alive = alive_;
  eventHandlerBox_->callback = [this, alive](EventRef event) -> OSStatus {
    if (alive.expired()) return eventNotHandledErr;
    return handleCarbonEvent(event);
  };
  std::vector<EventTypeSpec> types{{kEventClassKeyboard, kEventHotKeyPressed},
                                   {kEventClassKeyboard, kEventHotKeyReleased}};
  auto [handler, status] =
      carbonEventsCoreClient_.installEventHandler(target, 2, std::move(types), eventHandlerBox_);
  if (status == noErr) eventHandlerRef_ = handler;
}

// Releases the grabs but leaves the stored table alone, so the next `start` brings the same
// shortcuts back. Handlers and statuses stay as well.
void HotKeyManager::stop() {
  if (!isResumed_) return;
  isResumed_ = false;
  cancelRepeats();
  retryTask_.cancel();
  retryTask_ = {};
  takenElsewhere_.clear();
  for (const auto& [id, registration] : activeRegistrations_) {
    (void)carbonEventsCoreClient_.unregisterEventHotKey(registration.ref);
  }
  activeRegistrations_.clear();
  activeHotKeyIDs_.clear();
}

// Tries to give `hotKey` to `id`. On failure only the id's status changes: its older hot key, if
// it has one, stays registered and stored. On success both maps, the status and the stored table
// are updated.
void HotKeyManager::register_(HotKey hotKey, std::int64_t id, bool flag) {
  auto current = activeRegistrations_.find(id);
  if (current != activeRegistrations_.end() && current->second.hotKey == hotKey) {
    // Already held: nothing is registered or stored again, but a refused change tried since must
    // not go on reading as this attempt's outcome.
    hotKeyStatuses_.insert_or_assign(id, HotKeyStatus::registered(hotKey));
    return;
  }
  // Two ids of this manager cannot share a combination, because activeHotKeyIDs_ maps each hot key
  // to one id. This is settled before the system is asked.
  auto holder = activeHotKeyIDs_.find(hotKey);
  if (holder != activeHotKeyIDs_.end() && holder->second != id) {
    hotKeyStatuses_.insert_or_assign(
        id, HotKeyStatus::failedToRegister(hotKey, HotKeyManagerError::userConflict));
    return;
  }

  // The new hot key is registered before the id's old one is released: a combination that is
  // taken elsewhere must not cost the user the shortcut that works.
  auto fail = [&](HotKeyManagerError error) {
    hotKeyStatuses_.insert_or_assign(id, HotKeyStatus::failedToRegister(hotKey, error));
  };
  // The system identifier has 32 bits. Without this check 4294967296 would be cut to 0 and its
  // presses would reach the handler of id 0.
  if (id < 0 || id > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return fail(HotKeyManagerError::unknown);
  }
  auto target = carbonEventsCoreClient_.getEventDispatcherTarget();
  if (!target) return fail(HotKeyManagerError::unknown);
  auto [ref, status] = carbonEventsCoreClient_.registerEventHotKey(
      static_cast<std::uint32_t>(rawValue(hotKey.key)),
      static_cast<std::uint32_t>(hotKey.modifiers.carbon()),
      EventHotKeyID{signature(), static_cast<std::uint32_t>(id)}, target, flag ? 1u : 0u);
  // Success without a reference counts as failure too, since there would be nothing to unregister
  // later.
  if (status != noErr || !ref) {
    if (ref) (void)carbonEventsCoreClient_.unregisterEventHotKey(ref);
    return fail(status == eventHotKeyExistsErr ? HotKeyManagerError::carbonHotKeyExists
                                               : HotKeyManagerError::unknown);
  }

  current = activeRegistrations_.find(id);
  if (current != activeRegistrations_.end()) {
    (void)carbonEventsCoreClient_.unregisterEventHotKey(current->second.ref);
    // The old combination must leave the reverse map, or holds() would still report it and other
    // ids would be refused it.
    activeHotKeyIDs_.erase(current->second.hotKey);
  }
  activeRegistrations_.insert_or_assign(id, RegisteredHotKey{ref, hotKey});
  activeHotKeyIDs_.insert_or_assign(hotKey, id);
  hotKeyStatuses_.insert_or_assign(id, HotKeyStatus::registered(hotKey));
  // Written only after success, so the table keeps the last combination that worked.
  writeTableEntry(id, hotKey);
}

platform::Task<void> HotKeyManager::retryTakenElsewhere(std::weak_ptr<bool> alive,
                                                        std::shared_ptr<platform::Clock> clock) {
  // The frame may run after the manager is gone: members are read only after `alive`.
  try {
    for (;;) {
      // Sleeps before the first attempt because `start` has only just tried these shortcuts.
      co_await clock->sleep(
          std::chrono::duration_cast<platform::Clock::Duration>(kTakenElsewhereRetryInterval));
      if (platform::isCancelled() || alive.expired()) co_return;
      registerTakenElsewhere();
      if (takenElsewhere_.empty()) co_return;
    }
  } catch (const platform::CancellationError&) {
  }
}

void HotKeyManager::registerTakenElsewhere() {
  static const platform::Logger log(platform::logs::hotKeys);
  // Read afresh in each round, so an entry changed in the table since `start` is tried with its
  // present hot key.
  const auto table = userDefaultsClient_.dictionary(std::string(kShortcutsDefaultsKey));
  const auto stored = table ? usableShortcuts(*table) : decltype(usableShortcuts({})){};
  for (auto it = takenElsewhere_.begin(); it != takenElsewhere_.end();) {
    const std::int64_t id = *it;
    const auto entry = std::find_if(stored.begin(), stored.end(),
                                    [id](const auto& pair) { return pair.first == id; });
    // Registered or removed meanwhile by the user: nothing left to take.
    if (entry == stored.end() || activeRegistrations_.contains(id)) {
      it = takenElsewhere_.erase(it);
      continue;
    }
    // register_ does not touch takenElsewhere_, so `it` stays valid across the call.
    register_(entry->second, id, true);
    const auto outcome = status(id);
    // Only a combination still held elsewhere keeps its id in the set. Success and other failures,
    // such as a conflict with another id, both end the retries for it.
    if (outcome && outcome->error == HotKeyManagerError::carbonHotKeyExists) {
      ++it;
      continue;
    }
    if (activeRegistrations_.contains(id)) {
      log.notice("shortcut " + std::to_string(id) +
                 " is registered now that the program holding it has let it go");
    }
    it = takenElsewhere_.erase(it);
  }
}

void HotKeyManager::writeTableEntry(std::int64_t id, const HotKey& hotKey) {
  const std::string key(kShortcutsDefaultsKey);
  // The table is stored as one value, so it is read, changed and written back whole. Entries that
  // usableShortcuts would skip are thereby kept.
  auto table = userDefaultsClient_.dictionary(key).value_or(Dictionary{});
  table.insert_or_assign(std::to_string(id), UntypedValue(tableEntry(hotKey)));
  userDefaultsClient_.setAny(UntypedValue(std::move(table)), key);
}

void HotKeyManager::unregister(std::int64_t id) {
  // A copy, because the reference and the hot key are needed after the map entry is erased.
  std::optional<RegisteredHotKey> removed;
  if (auto it = activeRegistrations_.find(id); it != activeRegistrations_.end()) {
    removed = it->second;
    activeRegistrations_.erase(it);
    activeHotKeyIDs_.erase(removed->hotKey);
  }
  hotKeyStatuses_.erase(id);
  const std::string key(kShortcutsDefaultsKey);
  auto table = userDefaultsClient_.dictionary(key).value_or(Dictionary{});
  // Done even when the id holds no registration: a shortcut that was refused is forgotten too, and
  // the retry task then drops it for lack of an entry.
  table.erase(std::to_string(id));
  userDefaultsClient_.setAny(UntypedValue(std::move(table)), key);
  if (removed) (void)carbonEventsCoreClient_.unregisterEventHotKey(removed->ref);
}

void HotKeyManager::registerDefaults(const std::map<std::int64_t, HotKey>& defaults) {
  Dictionary table;
  for (const auto& [id, hotKey] : defaults) {
    // Uses the id strings and entry layout of writeTableEntry, so usableShortcuts can read either.
    table.insert_or_assign(std::to_string(id), UntypedValue(tableEntry(hotKey)));
  }
  userDefaultsClient_.register_(
      Dictionary{{std::string(kShortcutsDefaultsKey), UntypedValue(std::move(table))}});
}

void HotKeyManager::setHandler(std::int64_t id, Handler handler) {
  handlers_.insert_or_assign(id, handler);
  // The pending press is erased before the call, so it is delivered once, and several early
  // presses arrive as one. An empty handler discards it. The call uses the local copy, so the
  // handler may replace itself.
  if (pressedBeforeHandler_.erase(id) > 0 && handler) handler(EventType::plainKeyDown);
}

std::optional<HotKeyStatus> HotKeyManager::status(std::int64_t id) const {
  auto it = hotKeyStatuses_.find(id);
  if (it == hotKeyStatuses_.end()) return std::nullopt;
  return it->second;
}

std::optional<HotKey> HotKeyManager::registeredHotKey(std::int64_t id) const {
  auto it = activeRegistrations_.find(id);
  if (it == activeRegistrations_.end()) return std::nullopt;
  return it->second.hotKey;
}

void HotKeyManager::setHandOff(std::int64_t id, HotKeyHandOff handOff) {
  // Ids outside the identifier's 32 bits are never registered.
  if (id < 0 || id > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return;
  keyboardHandOffClient_.setHandOff(EventHotKeyID{signature(), static_cast<std::uint32_t>(id)},
                                    handOff);
}

bool HotKeyManager::holds(const HotKey& hotKey) const {
  return activeHotKeyIDs_.contains(hotKey);
}

OSStatus HotKeyManager::handleCarbonEvent(EventRef event) {
  if (!event) return eventNotHandledErr;
  EventHotKeyID hotKeyID;
  auto status =
      carbonEventsCoreClient_.getEventParameter(event, kEventParamDirectObject, typeEventHotKeyID,
                                                nullptr, sizeof hotKeyID, nullptr, &hotKeyID);
  if (status != noErr) return eventNotHandledErr;
  if (hotKeyID.signature != signature()) return eventNotHandledErr;
  const auto id = static_cast<std::int64_t>(hotKeyID.id);
  // Covers an event that arrives after `stop` or `unregister` has let the id go.
  if (!activeRegistrations_.contains(id)) return eventNotHandledErr;
  if (!handlers_.contains(id)) {
    // The key is ours and grabbed: a press is kept for the handler rather than lost.
    if (carbonEventsCoreClient_.getEventKind(event) != kEventHotKeyPressed)
      return eventNotHandledErr;
    pressedBeforeHandler_.insert(id);
    return noErr;
  }
  switch (carbonEventsCoreClient_.getEventKind(event)) {
    case kEventHotKeyPressed:
      handleKeyDown(id);
      break;
    case kEventHotKeyReleased: {
      // Repeats stop before the handler hears of the release, so none follows the key-up.
      cancelRepeats();
      auto handler = handlers_.at(id);  // a copy: the handler may replace itself
      handler(EventType::plainKeyUp);
      break;
    }
    default:
      break;
  }
  return noErr;
}

void HotKeyManager::handleKeyDown(std::int64_t id) {
  const auto delay = seconds(nsEventClient_.keyRepeatDelay());
  const auto interval = seconds(nsEventClient_.keyRepeatInterval());
  // The key and the handler are copied before the call, because the handler may unregister this id
  // or set another handler.
  const Key key = activeRegistrations_.at(id).hotKey.key;
  auto handler = handlers_.at(id);
  handler(EventType::plainKeyDown);
  // There is one repeat task for the whole manager, so pressing a second hot key ends the repeats
  // of the first.
  cancelRepeats();
  eventHotKeyTask_ = platform::spawn(repeatKey(alive_, continuousClock_, id, key, delay, interval),
                                     platform::mainExecutor());
}

void HotKeyManager::cancelRepeats() {
  // Also called when no repeat is running, for instance by `stop` before any press.
  eventHotKeyTask_.cancel();
  eventHotKeyTask_ = {};
}

platform::Task<void> HotKeyManager::repeatKey(std::weak_ptr<bool> alive,
                                              std::shared_ptr<platform::Clock> clock,
                                              std::int64_t id, Key key,
                                              platform::Clock::Duration delay,
                                              platform::Clock::Duration interval) {
  // The frame may first run after the manager is gone: members are read only after `alive`.
  auto currentID = id;
  try {
    co_await clock->sleep(delay);
    for (;;) {
      // Tested after both sleeps, the initial delay and each interval, since the manager may have
      // gone or the key may have been released meanwhile.
      if (platform::isCancelled() || alive.expired()) co_return;
      auto event = nsApplicationClient_.currentEvent();
      if (event && event->type == NSEventType::flagsChanged) {
        // When the modifiers change under a held key, repeats move to the id that holds the new
        // combination. If id 1 has the key with Command and id 2 the same key with Command and
        // Shift, adding Shift sends later repeats to id 2. An unregistered combination leaves the
        // id as it was.
        auto moved = activeHotKeyIDs_.find(HotKey{key, Modifiers::fromCocoa(event->modifierFlags)});
        if (moved != activeHotKeyIDs_.end()) currentID = moved->second;
      }
      // Looked up for each repeat, so a handler set in the meantime takes over; the copy below
      // lets it replace itself during the call.
      if (auto handler = handlers_.find(currentID); handler != handlers_.end()) {
        auto call = handler->second;
        call(EventType{EventType::Kind::keyDown, true});
      }
      // `clock` is held by the frame itself, so this wait reads no member even if the handler has
      // just destroyed the manager.
      co_await clock->sleep(interval);
    }
  } catch (const platform::CancellationError&) {
  }
}

}  // namespace QuorKit
