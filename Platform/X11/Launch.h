#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// Launching through GIO, never through a shell: the URIs travel as arguments of the handler's
// Exec line, which GIO expands by the desktop-entry rules. Each answers the pid of the started
// process, or std::nullopt with `error` set.
struct LaunchResult {
  std::optional<pid_t> pid;
  bool launched = false;
  std::string error;
};
// Opens `uri` with the user's default handler for its scheme or content type.
LaunchResult launchDefaultForUri(const std::string& uri);
// Starts the application of the desktop entry at `desktopFile` with `uris`.
LaunchResult launchDesktopFile(const std::string& desktopFile,
                               const std::vector<std::string>& uris);

// Asks the file manager to show `uris` selected (org.freedesktop.FileManager1.ShowItems); falls
// back to opening the folder of the first one. Launched when either was done.
LaunchResult showItemsInFileManager(const std::vector<std::string>& uris);

// The desktop's "reduce motion" preference: animations switched off in the GNOME interface
// settings when that schema is installed; false otherwise.
bool desktopPrefersReducedMotion();

}  // namespace platform::x11
