/*
 * Walks /proc for the openbox process whose environment names the same DISPLAY as this process,
 * and stops a given process with signals for as long as an object lives.
 */
#include "TestSupport/WindowManager.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Files/FileIO.h"

namespace testsupport {

namespace {

// Any process may end while /proc is walked; its files then read as empty.
std::string readFile(const std::filesystem::path& path) {
  return platform::files::readProcFile(path).value_or(std::string());
}

}  // namespace

std::optional<pid_t> sessionWindowManagerPid() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return std::nullopt;
  const std::string entry = std::string("DISPLAY=") + display + '\0';
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readFile(process.path() / "comm") != "openbox\n") continue;
    // NUL ends each entry in environ, so both ends are pinned: DISPLAY=:1 matches neither
    // DISPLAY=:10 nor a longer variable name ending in DISPLAY. The NUL put in front lets the very
    // first entry match too.
    if (('\0' + readFile(process.path() / "environ")).find('\0' + entry) != std::string::npos)
      return std::stoi(name);
  }
  return std::nullopt;
}

FrozenWindowManager::FrozenWindowManager(pid_t pid) : pid_(pid) {
  ::kill(pid_, SIGSTOP);
}

FrozenWindowManager::~FrozenWindowManager() {
  ::kill(pid_, SIGCONT);
}

}  // namespace testsupport
