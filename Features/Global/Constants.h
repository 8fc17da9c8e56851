#pragma once

#include <string>
#include <string_view>

namespace Tavrel {

// The application's name from its own desktop entry ("App" without one); read once.
const std::string& applicationName();
// The help page: "/help" on the product's web site.
const std::string& helpURL();

// The two columns of the result outline.
inline constexpr std::string_view kMainColumnIdentifier = "MainColumn";
inline constexpr std::string_view kLabelsColumnIdentifier = "LabelsColumn";

}  // namespace Tavrel
