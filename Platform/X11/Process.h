#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// What /proc tells about one process. Every read answers std::nullopt when the process has gone
// or is not ours to read.
struct ProcessInfo {
  pid_t pid = 0;
  std::string executable;         // resolved /proc/<pid>/exe, empty when unreadable
  std::vector<std::string> argv;  // /proc/<pid>/cmdline
  std::string command;            // /proc/<pid>/comm
  char state = '?';               // third field of /proc/<pid>/stat ('Z' for a zombie)
  std::uint64_t startTime = 0;    // clock ticks after boot; tells a reused pid apart
  bool operator==(const ProcessInfo&) const = default;
};

std::optional<ProcessInfo> readProcess(pid_t pid);
// The start time alone (cheap; used to tell a reused pid apart).
std::optional<std::uint64_t> processStartTime(pid_t pid);
// How long the process has been running (its start time against the time since boot).
std::optional<std::chrono::milliseconds> processAge(pid_t pid);
// The processor time all its threads have used so far, user and system.
std::optional<std::chrono::milliseconds> processCpuTime(pid_t pid);
bool processIsAlive(pid_t pid);
// Stopped by a signal or a tracer: it runs nothing, answers nothing, until it is continued.
bool processIsStopped(pid_t pid);

// Parses the contents of /proc/<pid>/stat. The command field is in parentheses and may itself
// hold spaces and parentheses, so the fields after it are found from the last ')'.
struct StatFields {
  char state = '?';
  std::uint64_t userTicks = 0;    // utime, clock ticks
  std::uint64_t systemTicks = 0;  // stime, clock ticks
  std::uint64_t startTime = 0;
};
std::optional<StatFields> parseStat(const std::string& stat);

// Sends `signal` through a pidfd opened for `pid` whose start time is `startTime`, so that a pid
// reused by another process is never signalled. Answers false when the process has gone, was
// replaced, or the signal was refused.
bool signalProcess(pid_t pid, std::uint64_t startTime, int signal);

}  // namespace platform::x11
