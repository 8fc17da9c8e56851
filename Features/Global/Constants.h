#pragma once

#include <cstdint>
#include <string>

namespace Tavrel {

// The application's name from its own desktop entry ("App" without one); read once.
const std::string& applicationName();

// The panel's own shortcut in the stored shortcut table (the hot key).
inline constexpr std::int64_t kPanelShortcutID = 1;

}  // namespace Tavrel
