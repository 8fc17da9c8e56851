#pragma once

#include <filesystem>
#include <string_view>

namespace platform::files {

// The XDG base directories. Each comes from its environment variable when that holds an absolute
// path (the base-directory rules say a relative one is invalid and must be ignored), else from the
// default below the home folder. Read anew on every call: tests point them at temporary folders.
std::filesystem::path homeDirectory();  // $HOME, else the password database
std::filesystem::path dataHome();       // $XDG_DATA_HOME, ~/.local/share
std::filesystem::path configHome();     // $XDG_CONFIG_HOME, ~/.config
std::filesystem::path cacheHome();      // $XDG_CACHE_HOME, ~/.cache
std::filesystem::path stateHome();      // $XDG_STATE_HOME, ~/.local/state

// <data home>/com.quenmoss.Tavrel/Scripts: one sub-folder per target application.
std::filesystem::path applicationScriptsDirectory();
// <state home>/com.quenmoss.Tavrel/DiagnosticReports: where crash reports are written and read.
std::filesystem::path diagnosticReportsDirectory();
// <config home>/autostart: XDG autostart desktop entries.
std::filesystem::path autostartDirectory();

}  // namespace platform::files
