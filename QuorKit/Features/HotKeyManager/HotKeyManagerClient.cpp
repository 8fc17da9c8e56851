/*
 * Builds the client as a set of function objects, either over a manager supplied by a given
 * function or as unimplemented functions for tests, and moves stored shortcuts from names to ids.
 * The live operations ask for the manager on each call instead of holding it, so building a client
 * does not touch the manager. Presses travel from the manager's handler into an async stream, and
 * copies of one client share the record of which stream is newest for an id.
 */
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"

#include <memory>
#include <unordered_map>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

HotKeyManagerClient HotKeyManagerClient::over(std::function<HotKeyManager&()> manager) {
  // The continuation of each id's newest presses stream, so that a replaced stream can be
  // finished instead of going silent. Main thread only, like the manager.
  auto feeds = std::make_shared<
      std::unordered_map<std::int64_t, platform::AsyncStream<EventType>::Continuation>>();
  HotKeyManagerClient c;
  c.start = [manager] { manager().start(); };
  c.stop = [manager] { manager().stop(); };
  c.registerDefaults = [manager](std::map<std::int64_t, HotKey> defaults) {
    manager().registerDefaults(defaults);
  };
  c.register_ = [manager](HotKey hotKey, std::int64_t id) {
    manager().register_(hotKey, id, true);
  };
  c.unregister = [manager](std::int64_t id) { manager().unregister(id); };
  c.presses = [manager, feeds](std::int64_t id) {
    auto made = platform::AsyncStream<EventType>::makeStream();
    auto continuation = made.continuation;  // captured below, so not a structured binding
    // The new handler goes in before the older stream is finished, so the id already has its new
    // stream when a loop over the old one ends.
    manager().setHandler(id, [continuation](EventType event) { continuation.yield(event); });
    if (auto older = feeds->find(id); older != feeds->end()) older->second.finish();
    // Assigning matters here: a plain insert would keep the first continuation, and a third call
    // for the same id would finish that one again and leave the second stream open.
    feeds->insert_or_assign(id, continuation);
    return std::move(made.stream);
  };
  c.status = [manager](std::int64_t id) { return manager().status(id); };
  c.registeredHotKey = [manager](std::int64_t id) { return manager().registeredHotKey(id); };
  c.setHandOff = [manager](std::int64_t id, HotKeyHandOff handOff) {
    manager().setHandOff(id, handOff);
  };
  return c;
}

HotKeyManagerClient HotKeyManagerClient::liveValue() {
  return over([]() -> HotKeyManager& { return HotKeyManager::shared(); });
}

HotKeyManagerClient HotKeyManagerClient::testValue() {
  using platform::unimplemented;
  HotKeyManagerClient c;
  c.start = unimplemented<void()>("HotKeyManagerClient.start");
  c.stop = unimplemented<void()>("HotKeyManagerClient.stop");
  c.registerDefaults =
      unimplemented<void(std::map<std::int64_t, HotKey>)>("HotKeyManagerClient.registerDefaults");
  c.register_ = unimplemented<void(HotKey, std::int64_t)>("HotKeyManagerClient.register");
  c.unregister = unimplemented<void(std::int64_t)>("HotKeyManagerClient.unregister");
  c.presses =
      unimplemented<platform::AsyncStream<EventType>(std::int64_t)>("HotKeyManagerClient.presses");
  c.status = unimplemented<std::optional<HotKeyStatus>(std::int64_t)>("HotKeyManagerClient.status");
  c.registeredHotKey =
      unimplemented<std::optional<HotKey>(std::int64_t)>("HotKeyManagerClient.registeredHotKey");
  c.setHandOff = unimplemented<void(std::int64_t, HotKeyHandOff)>("HotKeyManagerClient.setHandOff");
  return c;
}

void migrateShortcutNamesToIDs(const std::map<std::string, std::int64_t>& names) {
  auto defaults = platform::dependency<UserDefaultsClient>();
  const std::string key(kShortcutsDefaultsKey);
  auto table = defaults.dictionary(key);
  if (!table) return;
  bool changed = false;
  for (const auto& [name, id] : names) {
    auto legacy = table->find(name);
    if (table->empty() || legacy == table->end()) continue;
    // Taken out first, because erasing the entry invalidates the iterator.
    auto entry = legacy->second;
    table->erase(legacy);
    // Ids are stored as decimal text, so id 7 uses the key "7". An existing key is not
    // overwritten, and when two names map to one id, the name that sorts first is kept.
    table->try_emplace(std::to_string(id), std::move(entry));
    changed = true;
  }
  if (changed) defaults.setAny(UntypedValue(std::move(*table)), key);
}

}  // namespace QuorKit
