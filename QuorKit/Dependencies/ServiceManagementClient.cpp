/*
 * Turns launch at login on and off by writing, deleting and inspecting one desktop entry file. The
 * three operations share no state in memory: each works out the same path again and goes to the
 * file system, so status also sees changes made by other programs. Only register_ needs the
 * command, which it asks for at the time of the call.
 */
#include "QuorKit/Dependencies/ServiceManagementClient.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Platform/Files/DesktopEntry.h"
#include "Platform/Files/FileIO.h"
#include "Platform/Files/XdgFolders.h"
#include "Platform/Foundation/BundleIdentity.h"

namespace QuorKit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "Tavrel";

fs::path entryPath() {
  return platform::files::autostartDirectory() /
         (std::string(platform::kTavrelBundleIdentifier) + ".desktop");
}

std::vector<std::string> runningExecutable() {
  std::error_code error;
  const auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error.value(), std::generic_category(), "/proc/self/exe");
  return {path.string()};
}

// Hidden=true or X-GNOME-Autostart-enabled=false in the main group switch the entry off.
bool switchedOff(const fs::path& path) {
  // Lines are compared whole and only inside the main group: Hidden=true under a later group
  // header, such as an action's, does not count.
  std::ifstream in(path);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

std::optional<Status> statusFromRawValue(int rawValue) {
  // The range is checked before the cast because an enum with a fixed underlying type accepts any
  // int: 3 gives notFound, 4 gives nullopt.
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<Status>(rawValue);
}

ServiceManagementClient ServiceManagementClient::autostart(
    std::function<std::vector<std::string>()> command) {
  ServiceManagementClient client;
  client.register_ = [command] {
    const auto path = entryPath();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
      throw std::system_error(error.value(), std::generic_category(), path.parent_path().string());
    // The command and text are made before the file is touched, so a command that throws leaves an
    // existing entry in place.
    const auto text = platform::files::autostartEntry(kEntryName, command());
    platform::files::writeFile(path, platform::files::Bytes(text.begin(), text.end()),
                               {.atomic = true});
  };
  client.unregister = [] {
    const auto path = entryPath();
    // A missing entry is already the wanted result, so ENOENT passes and unregistering twice
    // succeeds.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw std::system_error(errno, std::generic_category(), "remove " + path.string());
    }
  };
  client.status = []() -> std::optional<Status> {
    const auto path = entryPath();
    std::error_code error;
    // With the error_code overload a missing path gives false instead of throwing.
    if (!fs::is_regular_file(path, error)) return Status::notRegistered;
    return switchedOff(path) ? Status::notRegistered : Status::enabled;
  };
  return client;
}

ServiceManagementClient ServiceManagementClient::liveValue() {
  return autostart(runningExecutable);
}

}  // namespace QuorKit
