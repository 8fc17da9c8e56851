#include "TestSupport/WindowManager.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
