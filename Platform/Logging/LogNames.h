#pragma once

#include <string_view>

namespace platform {

// The one table of logger names. Every logger of the project is built from a row here, so that
// `journalctl SUBSYSTEM=...` finds each module under one spelling. Library modules log under
// "com.quenmoss.tavrel.<module>"; the application and the modules that log as the application use
// the bundle identifier itself. Add a row for a new module; never spell a subsystem elsewhere.
struct LogName {
  std::string_view subsystem;
  std::string_view category;
};

namespace logs {
// clang-format off
inline constexpr LogName application   {"com.quenmoss.Tavrel",                     "default"};
inline constexpr LogName appWatcher    {"com.quenmoss.Tavrel",                     "app watcher"};
inline constexpr LogName menuBar       {"com.quenmoss.tavrel.menuBarService",      "menuBar"};
inline constexpr LogName userScripts   {"com.quenmoss.tavrel.userScriptService",   "userScripts"};
inline constexpr LogName store         {"com.quenmoss.tavrel.store",               "effects"};
inline constexpr LogName defaults      {"com.quenmoss.tavrel.defaults",            "defaults"};
inline constexpr LogName shared        {"com.quenmoss.tavrel.defaults",            "shared"};
// clang-format on
}  // namespace logs

}  // namespace platform
