#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace QuorKitPrivate {

// One crash report of this application, from
// $XDG_STATE_HOME/com.quenmoss.Tavrel/DiagnosticReports/<name>-YYYY-MM-DD-HHMMSS.ips.
struct CrashReport {
  std::filesystem::path url;
  std::chrono::system_clock::time_point date;  // from the file name, read as UTC
  std::string contents;                        // UTF-8; cut at kMaxCrashReportBytes
};

// Reports larger than this are read only this far, with a note at the end: a report is a few
// kilobytes, and the file is outside input.
inline constexpr std::size_t kMaxCrashReportBytes = 1 << 20;

// Hands out the newest unseen crash report. A report counts as seen only once the user has
// dismissed the window that showed it (`markSeen`), so a crash while the window is up does not
// lose it.
struct CrashReporterClient {
  // The newest readable report whose URL differs from the remembered one; none otherwise.
  // Reports are read newest first until one reads (a regular file of UTF-8 text, cut at
  // kMaxCrashReportBytes); one that does not is skipped with a log line. The frames are as the
  // handler wrote them (symbolicateCrashReport names them). Synchronous, never throws; any thread.
  std::function<std::optional<CrashReport>()> mostRecent;
  // Remembers `url` as handed out ("QuorCrashReporter_mostRecentReport").
  std::function<void(std::filesystem::path url)> markSeen;

  static CrashReporterClient liveValue();
  static CrashReporterClient testValue();
  static CrashReporterClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "crashReporterClient";
};

inline constexpr std::string_view kMostRecentReportKey = "QuorCrashReporter_mostRecentReport";

// The date of a report file name of application `appName`, or none when the name is not one
// (extension "ips", "<appName>-Y-M-D-HHMMSS", a valid calendar date and time).
std::optional<std::chrono::system_clock::time_point> crashReportDate(
    const std::filesystem::path& file, std::string_view appName);

}  // namespace QuorKitPrivate
