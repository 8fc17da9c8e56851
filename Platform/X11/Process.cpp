/*
 * Reads what /proc says about a process and sends signals by pid. Most queries read the stat file
 * afresh, pass its text through one parser and derive their answer from the fields it returns.
 * Nothing is cached, so two calls may describe different moments, or different processes if the
 * pid was reused between them. The start time is the identity that guards against this: the full
 * read checks it again at the end, and signalling compares it with the caller's value.
 */
#include "Platform/X11/Process.h"

#include "Platform/Files/FileIO.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <sstream>

namespace platform::x11 {

namespace {

using platform::files::readProcFile;

std::string procPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Closes the descriptor on every return path. A negative value, from a failed open, is held but
// not closed; copying is barred because two owners would close the same number twice.
class UniqueFd final {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Text missing either parenthesis, cut short before the start time, or holding a non-number where
// a count is read gives nullopt, never partly filled fields.
std::optional<StatFields> parseStat(const std::string& stat) {
  auto close = stat.rfind(')');
  if (close == std::string::npos || stat.find('(') == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  StatFields fields;
  rest >> fields.state;
  if (!rest) return std::nullopt;
  // state is field 3; utime and stime are fields 14 and 15, starttime is field 22.
  std::string skip;
  // Passes over fields 4 to 13, so the next two reads land on 14 and 15; the later loop passes
  // over 16 to 21 and leaves 22.
  for (int i = 0; i < 10 && rest; ++i) rest >> skip;
  rest >> fields.userTicks >> fields.systemTicks;
  for (int i = 0; i < 6 && rest; ++i) rest >> skip;
  rest >> fields.startTime;
  if (!rest) return std::nullopt;
  return fields;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readProcFile(procPath(pid, "stat"));
  if (!stat) return std::nullopt;
  auto fields = parseStat(*stat);
  if (!fields) return std::nullopt;
  return fields->startTime;
}

std::optional<std::chrono::milliseconds> processAge(pid_t pid) {
  const auto start = processStartTime(pid);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const auto uptime = readProcFile("/proc/uptime", 64);
  if (!start || ticks <= 0 || !uptime) return std::nullopt;
  // "12345.67 98765.43": the seconds since boot come first.
  double seconds = 0;
  const char* end = uptime->data() + uptime->size();
  if (std::from_chars(uptime->data(), end, seconds).ec != std::errc()) return std::nullopt;
  // With 100 ticks a second, a start of 45000 and an uptime of 500.25 give 500.25 - 450 = 50.25 s,
  // or 50250 ms. A negative difference is clamped to zero below.
  const double age = seconds - static_cast<double>(*start) / static_cast<double>(ticks);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::max(0.0, age) * 1000));
}

std::optional<std::chrono::milliseconds> processCpuTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readProcFile(procPath(pid, "stat"));
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!stat || ticks <= 0) return std::nullopt;
  auto fields = parseStat(*stat);
  if (!fields) return std::nullopt;
  // Multiplies before dividing to keep fractions of a second: 7 ticks at 100 a second give 70 ms,
  // where dividing first would give 0.
  return std::chrono::milliseconds((fields->userTicks + fields->systemTicks) * 1000 /
                                   static_cast<std::uint64_t>(ticks));
}

namespace {

// The state field of /proc/<pid>/stat; nothing when the process has gone.
std::optional<char> processState(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readProcFile(procPath(pid, "stat"));
  if (!stat) return std::nullopt;
  auto fields = parseStat(*stat);
  if (!fields) return std::nullopt;
  return fields->state;
}

}  // namespace

// A zombie keeps its stat entry until its parent reaps it, so a readable entry alone does not
// prove life.
bool processIsAlive(pid_t pid) {
  const auto state = processState(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool processIsStopped(pid_t pid) {
  const auto state = processState(pid);
  return state && (*state == 'T' || *state == 't');
}

std::optional<ProcessInfo> readProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = readProcFile(procPath(pid, "stat"));
  if (!stat) return std::nullopt;
  auto fields = parseStat(*stat);
  if (!fields) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.state = fields->state;
  info.startTime = fields->startTime;
  if (auto comm = readProcFile(procPath(pid, "comm"))) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    info.command = *comm;
  }
  if (auto cmdline = readProcFile(procPath(pid, "cmdline"))) {
    std::string arg;
    // Each NUL ends an argument, so empty ones are kept: "a\0\0b\0" gives "a", "" and "b". Text
    // after the last NUL is added below.
    for (char ch : *cmdline) {
      if (ch == '\0') {
        info.argv.push_back(arg);
        arg.clear();
      } else {
        arg.push_back(ch);
      }
    }
    if (!arg.empty()) info.argv.push_back(arg);
  }
  char buffer[4096];
  // readlink writes no terminator, so the length comes from its result; on failure the path stays
  // empty and the read goes on.
  ssize_t n = ::readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) {
    info.executable.assign(buffer, static_cast<std::size_t>(n));
    // An executable replaced on disk while running reads as "<path> (deleted)".
    constexpr std::string_view deleted = " (deleted)";
    if (info.executable.size() > deleted.size() &&
        info.executable.compare(info.executable.size() - deleted.size(), deleted.size(), deleted) ==
            0)
      info.executable.resize(info.executable.size() - deleted.size());
  }
  // Re-read the start time: the pid must still name the process we began reading.
  if (processStartTime(pid) != info.startTime) return std::nullopt;
  return info;
}

bool signalProcess(pid_t pid, std::uint64_t startTime, int signal) {
  if (pid <= 0) return false;
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd.get() < 0) return false;
  // The pidfd pins the process; a start time read after opening it that still matches proves it
  // is the process the caller meant and not a newcomer under a reused pid.
  if (processStartTime(pid) != startTime) return false;
  return ::syscall(SYS_pidfd_send_signal, fd.get(), signal, nullptr, 0) == 0;
}

}  // namespace platform::x11
