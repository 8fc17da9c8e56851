#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tavrel {

// The application's name from its own desktop entry ("App" without one); read once.
const std::string& applicationName();

// The panel's own shortcut in the stored shortcut table (the hot key).
inline constexpr std::int64_t kPanelShortcutID = 1;

// The two columns of the result outline.
inline constexpr std::string_view kMainColumnIdentifier = "MainColumn";
inline constexpr std::string_view kLabelsColumnIdentifier = "LabelsColumn";

// The panel's height above the outline's content: header, separator and status bar.
inline constexpr double kMainWindowChromeHeight = 82.0;

}  // namespace Tavrel
