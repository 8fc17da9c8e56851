/*
 * Scans a process's task directory in /proc and returns the sorted ids of the threads whose comm
 * equals the name.
 */
#include "TestSupport/ProcessThreads.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace testsupport {

std::vector<pid_t> threadsNamed(pid_t pid, std::string_view name) {
  std::vector<pid_t> out;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // For a process that is gone the range is empty, and so is the result.
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    // Linux keeps 15 bytes of a thread's name, so a longer `name` matches none.
    std::string comm;
    // A thread that ended meanwhile has no name to read.
    if (!std::getline(std::ifstream(entry.path() / "comm"), comm) || comm != name) continue;
    out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
