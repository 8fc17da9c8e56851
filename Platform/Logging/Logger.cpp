/*
 * Sends each log message to the installed test sink, if there is one, and then to the systemd
 * journal or standard error. The sink is process-wide and guarded by a mutex, while the
 * environment switches and the journal check are evaluated once and kept. Changing the environment
 * after the first use therefore has no effect.
 */
#include "Platform/Logging/Logger.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

struct Sink {
  LogSink function = nullptr;
  void* context = nullptr;
};

// A function-local static is built on first use, so loggers also work during static initialization
// of other files.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

Sink& installedSink() {
  static Sink s;
  return s;
}

int syslogPriority(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return LOG_DEBUG;
    case LogLevel::info:
      return LOG_INFO;
    case LogLevel::notice:
      return LOG_NOTICE;
    case LogLevel::error:
      return LOG_ERR;
    case LogLevel::fault:
      return LOG_CRIT;
  }
  // Reached only for a value outside the enumeration. The switch has no default case, so compilers
  // can warn when a new level is not handled.
  return LOG_NOTICE;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "notice";
}

// The journal socket exists only where systemd-journald runs; elsewhere sd_journal_send would
// drop the message silently, so standard error takes it instead.
bool journalAvailable() {
  static const bool available = [] {
    if (std::getenv("TAVREL_LOG_STDERR") != nullptr) return false;
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0;
  }();
  return available;
}

// Now in UTC as RFC 3339 with milliseconds ("2026-12-15T15:55:25.123Z"): the journal stamps its
// entries itself, standard error has only what the line says.
std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds since the epoch modulo 1000 leave the fraction of the current second:
  // 1700000000123 gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // Writing at offset n replaces the terminating null that strftime left.
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
  return text;
}

}  // namespace

bool Logger::debugEnabled() {
  static const bool enabled = std::getenv("TAVREL_LOG_DEBUG") != nullptr;
  return enabled;
}

Logger::Logger(LogName name) : subsystem_(name.subsystem), category_(name.category) {}

void Logger::log(LogLevel level, std::string_view message) const {
  {
    // The lock is held during the sink call, so a sink must not log or replace the sink itself:
    // the mutex is not recursive.
    std::lock_guard lock(sinkMutex());
    const Sink& sink = installedSink();
    if (sink.function != nullptr) {
      sink.function(sink.context, level, subsystem_, category_, message);
    }
  }
  // Checked after the sink call, so a sink receives debug messages even when they are otherwise
  // dropped.
  if (level == LogLevel::debug && !debugEnabled()) return;
  if (journalAvailable()) {
    // The message is an argument with an explicit length, so percent signs in it are not
    // interpreted and it needs no terminating null. The final nullptr ends the field list.
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d",
                    syslogPriority(level), "TAVREL_SUBSYSTEM=%s", subsystem_.c_str(),
                    "TAVREL_CATEGORY=%s", category_.c_str(), "SYSLOG_IDENTIFIER=%s",
                    subsystem_.c_str(), nullptr);
    return;
  }
  std::fprintf(stderr, "%s [%s] %s:%s %.*s\n", utcNow().c_str(), levelName(level),
               subsystem_.c_str(), category_.c_str(), static_cast<int>(message.size()),
               message.data());
}

// A null sink uninstalls the current one. Taking the lock waits for a running sink call, so
// `context` may be released once this returns.
void setLogSinkForTesting(LogSink sink, void* context) {
  std::lock_guard lock(sinkMutex());
  installedSink() = Sink{sink, context};
}

}  // namespace platform
