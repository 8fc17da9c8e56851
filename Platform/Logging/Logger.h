#pragma once

#include <string>
#include <string_view>

#include "Platform/Logging/LogNames.h"

namespace platform {

// Levels of the system logger; `notice` is the default level.
enum class LogLevel { debug, info, notice, error, fault };

// A logger for one row of the name table (Platform/Logging/LogNames.h): a subsystem
// ("com.quenmoss.tavrel.menuBarService") and a category ("menuBar"). Messages go to the systemd
// journal with the fields TAVREL_SUBSYSTEM and TAVREL_CATEGORY, and the subsystem as the syslog
// identifier; without a journal (containers, CI) they go to standard error as
// "<UTC time, RFC 3339 with milliseconds> [level] subsystem:category message"
// ("2026-12-15T15:55:25.123Z [error] ..."); the journal stamps its entries itself. Debug messages
// are dropped unless TAVREL_LOG_DEBUG is set in the environment.
class Logger final {
 public:
  explicit Logger(LogName name);

  void log(LogLevel level, std::string_view message) const;
  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void notice(std::string_view message) const { log(LogLevel::notice, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void fault(std::string_view message) const { log(LogLevel::fault, message); }
  // Whether debug messages are kept (TAVREL_LOG_DEBUG): a costly one is not even built otherwise.
  static bool debugEnabled();

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// Test hook: while installed, every message of every logger is handed to the sink as well.
using LogSink = void (*)(void* context, LogLevel, std::string_view subsystem,
                         std::string_view category, std::string_view message);
void setLogSinkForTesting(LogSink sink, void* context);

}  // namespace platform
