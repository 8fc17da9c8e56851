#pragma once

#include <optional>
#include <string>

namespace TavrelSettings {

// The desktop entry of the user's default application for plain text, if there is one.
std::optional<std::string> defaultTextEditorEntry();

}  // namespace TavrelSettings
