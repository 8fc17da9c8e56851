#pragma once

#include <string_view>

namespace platform {

// The one table of logger names. Every logger of the project is built from a row here, so that
// `journalctl TAVREL_SUBSYSTEM=...` (or `journalctl -t ...`) finds each module under one spelling.
// The platform layer and the application's packages log under "com.quenmoss.tavrel.<module>"; the
// kits log under their own names ("com.quenmoss.QuorKit", "com.quenmoss.Branchwise"); the
// application's default log and the modules that log as the application use the bundle identifier
// itself. Add a row for a new module; never spell a subsystem elsewhere, never leave one empty.
struct LogName {
  std::string_view subsystem;
  std::string_view category;
};

namespace logs {
// clang-format off
inline constexpr LogName application     {"com.quenmoss.Tavrel",                   "default"};
inline constexpr LogName appWatcher      {"com.quenmoss.Tavrel",                   "app watcher"};
inline constexpr LogName menuBar         {"com.quenmoss.tavrel.menuBarService",    "menuBar"};
inline constexpr LogName userScripts     {"com.quenmoss.tavrel.userScriptService", "userScripts"};
inline constexpr LogName store           {"com.quenmoss.tavrel.store",             "effects"};
inline constexpr LogName defaults        {"com.quenmoss.tavrel.defaults",          "defaults"};
inline constexpr LogName shared          {"com.quenmoss.tavrel.defaults",          "shared"};
inline constexpr LogName fileEvents      {"com.quenmoss.tavrel.files",             "file events"};
inline constexpr LogName x11Connection   {"com.quenmoss.tavrel.x11",               "connection"};
inline constexpr LogName accessibility   {"com.quenmoss.tavrel.accessibility",     "backend"};
inline constexpr LogName workspace       {"com.quenmoss.QuorKit",                  "workspace"};
inline constexpr LogName eventTaps       {"com.quenmoss.QuorKit",                  "event taps"};
inline constexpr LogName hotKeys         {"com.quenmoss.QuorKit",                  "hot keys"};
inline constexpr LogName sound           {"com.quenmoss.QuorKit",                  "sound"};
inline constexpr LogName notifications   {"com.quenmoss.QuorKit",                  "notifications"};
inline constexpr LogName scriptTasks     {"com.quenmoss.QuorKit",                  "user scripts"};
inline constexpr LogName systemShortcuts {"com.quenmoss.QuorKit",                  "SymbolicHotKeysClient"};
inline constexpr LogName branchwise      {"com.quenmoss.Branchwise",               "Branchwise"};
inline constexpr LogName quorKitPrivate  {"com.quenmoss.QuorKitPrivate",           ""};
inline constexpr LogName agentWindow     {"com.quenmoss.QuorKitPrivate",           "agent window"};
inline constexpr LogName analytics       {"com.quenmoss.QuorKitPrivate",           "analytics"};
inline constexpr LogName crashReporter   {"com.quenmoss.QuorKitPrivate",           "crash reporter"};
inline constexpr LogName inputSources    {"com.quenmoss.QuorKitPrivate",           "input sources"};
inline constexpr LogName settings        {"com.quenmoss.tavrel.settings",          "settings"};
inline constexpr LogName updaterManager  {"com.quenmoss.QuorKitPrivate.UpdaterExtras", "UpdaterManager"};
inline constexpr LogName updater         {"com.quenmoss.QuorKitPrivate.UpdaterExtras", "Updater"};
// clang-format on
}  // namespace logs

}  // namespace platform
