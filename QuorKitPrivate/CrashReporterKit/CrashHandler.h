#pragma once

#include <filesystem>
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

// Adds function names to the frames of a report written by the handler ("module+0xoffset"
// becomes "module+0xoffset  function + 0xdelta"), through the modules' symbol tables.
// Frames that cannot be named stay as they are.
std::string symbolicateCrashReport(const std::string& contents);

}  // namespace QuorKitPrivate
