#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace QuorKitPrivate {

// Installs handlers for the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP)
// that write a crash report to `folder`/<appName>-YYYY-MM-DD-HHMMSS.ips (UTC) and then let the
// signal kill the process as before. Everything the handler needs (folder descriptor, header
// text, alternate stack, unwinder) is prepared here, so the handler itself only formats into a
// fixed buffer and calls write(2): it is async-signal-safe. Frames are written as raw addresses
// with the module and offset; `symbolicateCrashReport` names them when the report is read.
// Default folder: platform::files::diagnosticReportsDirectory(), created with mode 0700.
// Returns false when the folder cannot be opened (nothing is installed then).
bool installCrashHandler(const std::string& appName, const std::filesystem::path& folder = {});

// While one lives on a thread, a fatal signal on that thread writes no report. Reading a report
// is outside input at work: a fault there would leave a new report, older than the one read (which
// may be dated in the future), and the next launch would read the same report and fault again.
class CrashReportReadingScope final {
 public:
  CrashReportReadingScope();
  ~CrashReportReadingScope();
  CrashReportReadingScope(const CrashReportReadingScope&) = delete;
  CrashReportReadingScope& operator=(const CrashReportReadingScope&) = delete;
};

// What naming the frames of one report may cost. A report names its modules by path, and any file
// can be named: a table of millions of symbols, or one file under many names.
struct SymbolicationLimits {
  // Symbol-table entries examined in one module file; a frame past them stays unnamed.
  std::uint64_t symbolsPerModule = std::uint64_t{8} << 20;
  // Module files read; paths that lead to one file (by device and inode) count once.
  std::size_t modules = 64;
  // When the work is given up; the frames not named by then stay as they are.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::stop_token stop;
};

// Adds function names to the frames of a report written by the handler ("module+0xoffset"
// becomes "module+0xoffset  function + 0xdelta"), through the modules' symbol tables, within
// `limits`. Frames that cannot be named stay as they are. Never throws; any thread.
std::string symbolicateCrashReport(const std::string& contents,
                                   const SymbolicationLimits& limits = {});

}  // namespace QuorKitPrivate
