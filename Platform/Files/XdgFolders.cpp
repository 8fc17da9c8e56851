/*
 * Works out per-user folders from environment variables, with the home folder as the base of the
 * defaults. The application-level functions append to one of the base directories, which ask
 * homeDirectory() only when their own variable is unusable. Nothing is cached, and no folder is
 * created here.
 */
#include "Platform/Files/XdgFolders.h"

#include "Platform/Foundation/BundleIdentity.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give none, so a cache variable holding "tmp/c" counts as
// unset and the caller's fallback applies.
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path baseDirectory(const char* variable, const char* fallbackBelowHome) {
  if (auto path = absoluteFromEnvironment(variable)) return *path;
  return homeDirectory() / fallbackBelowHome;
}

}  // namespace

fs::path homeDirectory() {
  if (auto home = absoluteFromEnvironment("HOME")) return *home;
  // sysconf gives -1 when the system names no size; the buffer then gets 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
  // checked. The strings of `entry` lie in `buffer`, so the path has to be copied before
  // returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  // No home anywhere: a folder that exists and that nobody shares by accident.
  return fs::temp_directory_path();
}

fs::path dataHome() {
  return baseDirectory("XDG_DATA_HOME", ".local/share");
}
fs::path configHome() {
  return baseDirectory("XDG_CONFIG_HOME", ".config");
}
fs::path cacheHome() {
  return baseDirectory("XDG_CACHE_HOME", ".cache");
}
fs::path stateHome() {
  return baseDirectory("XDG_STATE_HOME", ".local/state");
}

fs::path applicationScriptsDirectory() {
  return dataHome() / std::string(kTavrelBundleIdentifier) / "Scripts";
}

fs::path diagnosticReportsDirectory() {
  return stateHome() / std::string(kTavrelBundleIdentifier) / "DiagnosticReports";
}

fs::path autostartDirectory() {
  return configHome() / "autostart";
}

}  // namespace platform::files
