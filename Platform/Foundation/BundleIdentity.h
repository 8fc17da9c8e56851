#pragma once

#include <string_view>

namespace platform {

// Tavrel's own bundle identifier: its defaults domain, its well-known name on the session bus, its
// data and state folders, the application whose windows the menu-bar owner ignores, and the
// subsystem of its default log.
inline constexpr std::string_view kTavrelBundleIdentifier = "com.quenmoss.Tavrel";

}  // namespace platform
