#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Defaults/Shared.h"
#include "Platform/Defaults/SharedCodecs.h"

namespace Tavrel {

// One level at a time with a flat ranked list while searching, or the expandable tree.
enum class BrowsingMode : std::int64_t { list = 0, outline = 1 };

std::optional<BrowsingMode> browsingModeFromRawValue(std::int64_t raw);

inline constexpr const char* kBrowsingModeKey = "browsingMode";

// The declaration every holder binds: all of them share one value.
platform::AppStorageKey<BrowsingMode> browsingModeStorageKey();
// The shared value over the standard defaults (or over `store` when given).
platform::Shared<BrowsingMode> sharedBrowsingMode(
    std::shared_ptr<platform::DefaultsStore> store = nullptr);

}  // namespace Tavrel

template <>
struct platform::DefaultsCodec<Tavrel::BrowsingMode>
    : platform::EnumCodec<Tavrel::BrowsingMode, Tavrel::BrowsingMode::list,
                          Tavrel::BrowsingMode::outline> {};
