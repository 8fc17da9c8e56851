/*
 * Maps stored integers to browsing modes and binds the shared mode to its storage key, with the
 * list as the default.
 */
#include "Features/Global/BrowsingMode.h"

namespace Tavrel {

std::optional<BrowsingMode> browsingModeFromRawValue(std::int64_t raw) {
  switch (raw) {
    case 0:
      return BrowsingMode::list;
    case 1:
      return BrowsingMode::outline;
    // A number that stands for no mode gives nullopt instead of an enum value outside the two.
    default:
      return std::nullopt;
  }
}

platform::AppStorageKey<BrowsingMode> browsingModeStorageKey() {
  return platform::AppStorageKey<BrowsingMode>{kBrowsingModeKey, BrowsingMode::list};
}

platform::Shared<BrowsingMode> sharedBrowsingMode(std::shared_ptr<platform::DefaultsStore> store) {
  auto key = browsingModeStorageKey();
  key.store = std::move(store);
  return platform::Shared<BrowsingMode>(key);
}

}  // namespace Tavrel
