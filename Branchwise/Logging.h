#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Logging/Logger.h"

namespace Branchwise {

// The hidden diagnostics switch of the module, a user-defaults key.
inline constexpr std::string_view kLoggingEnabledKey = "_BranchwiseLoggingEnabled";

// The module logger: subsystem "com.quenmoss.Branchwise", category "Branchwise"; created on first
// use and kept for the life of the process.
const platform::Logger& logger();

// Reads the stored value of a defaults key as a Boolean: nothing when the key is missing or its
// value is not a Boolean.
using BooleanDefaultReader = std::function<std::optional<bool>(std::string_view key)>;

// Replaces where the switch is read from (tests); an empty reader restores the default, the
// process's standard user defaults.
void setBooleanDefaultReader(BooleanDefaultReader reader);

// On only when the stored value is the Boolean true; read afresh on every call.
bool isLoggingEnabled();

// Logs `message` at error level through the module logger, only while the switch is on.
void logError(std::string_view message);

}  // namespace Branchwise
