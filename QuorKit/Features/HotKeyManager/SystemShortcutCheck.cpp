/*
 * Answers whether a hot key is taken by asking the desktop's table, then this program's own
 * manager, then a grab probe. The first of them to give a verdict ends the check. A failed read of
 * the table returns false at once, without asking the other two.
 */
#include "QuorKit/Features/HotKeyManager/SystemShortcutCheck.h"

#include <algorithm>

#include "Platform/Logging/Logger.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"

namespace QuorKit {

namespace {

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::systemShortcuts);
  return log;
}

// An entry counts only if it is enabled and has all three fields with the expected types; anything
// else is no match rather than an error.
bool matches(const UntypedValue& element, const HotKey& hotKey) {
  const auto* entry = element.asDictionary();
  if (!entry || entry->empty()) return false;
  auto enabled = entry->find(kSymbolicHotKeyEnabled);
  auto code = entry->find(kSymbolicHotKeyCode);
  auto mods = entry->find(kSymbolicHotKeyModifiers);
  if (enabled == entry->end() || code == entry->end() || mods == entry->end()) return false;
  const bool* on = enabled->second.asBool();
  const auto* codeValue = code->second.asInteger();
  const auto* modsValue = mods->second.asInteger();
  if (!on || !*on || !codeValue || !modsValue) return false;
  auto key = keyFromRawValue(*codeValue);
  // A code without a key gives no match. fromCarbon drops bits beyond the four modifiers, so an
  // entry that carries extra bits can still equal the hot key.
  return key && HotKey{*key, Modifiers::fromCarbon(*modsValue)} == hotKey;
}

}  // namespace

bool isSystemHotKey(const SymbolicHotKeysClient& client, const HotKey& hotKey) {
  auto [table, status] = client.copySymbolicHotKeys();
  if (status != noErr) {
    logger().error("Error getting system hot keys");
    return false;
  }
  const UntypedValue::Array* elements = table ? table->asArray() : nullptr;
  // A table with any entry of another shape is not trusted at all.
  if (elements && std::all_of(elements->begin(), elements->end(),
                              [](const UntypedValue& e) { return e.asDictionary() != nullptr; })) {
    for (const auto& element : *elements) {
      if (matches(element, hotKey)) return true;
    }
  }
  // Comes after the table, so an enabled desktop entry wins even over a combination the manager
  // holds.
  if (auto* manager = HotKeyManager::sharedIfCreated(); manager && manager->holds(hotKey)) {
    return false;
  }
  return client.isTakenElsewhere(static_cast<std::uint32_t>(rawValue(hotKey.key)),
                                 static_cast<std::uint32_t>(hotKey.modifiers.carbon()));
}

}  // namespace QuorKit
