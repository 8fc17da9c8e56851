#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"
#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"
#include "QuorKitPrivate/CrashReporterKit/Tests/CrashReportTestSupport.h"

// Outside any namespace and never inlined, so that the report's frames can name them; not
// instrumented, so that sanitizer builds fault for real instead of reporting the null write.
extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void
tavrelTestWriteThroughNull(volatile int* target) {
  *target = 42;
}
extern "C" __attribute__((noinline)) void tavrelTestAbort() {
  std::abort();
}

namespace QuorKitPrivate {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process that installs the handler and dies of `crash`; the parent sees the signal and
// the report.
TEST(CrashHandler, ARealCrashLeavesAReadableReportAndStillKillsTheProcess) {
  struct Case {
    const char* what;
    void (*crash)();
    int signal;
    const char* frame;  // none: no report is written
  } cases[] = {
      {"null write", [] { tavrelTestWriteThroughNull(nullptr); }, SIGSEGV,
       "tavrelTestWriteThroughNull"},
      {"abort", [] { tavrelTestAbort(); }, SIGABRT, "tavrelTestAbort"},
      // A report about reading a report would be read, and fault, at every launch.
      {"fault while a report is read",
       [] {
         const CrashReportReadingScope reading;
         tavrelTestWriteThroughNull(nullptr);
       },
       SIGSEGV, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    crashtest::StateHome home;
    std::filesystem::create_directories(home.reports);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The handler hands the signal on to what was there before: the default, not a
      // sanitizer's handler, so that the process dies of the signal itself.
      for (int fatal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP})
        ::signal(fatal, SIG_DFL);
      if (!installCrashHandler("Tavrel")) ::_exit(3);
      c.crash();
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.reports)) {
      files.push_back(entry.path());
    }
    if (!c.frame) {
      EXPECT_TRUE(files.empty()) << files[0];
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(crashReportDate(files[0], "Tavrel")) << files[0];
    const auto raw = read(files[0]);
    EXPECT_NE(raw.find("Process:         Tavrel"), std::string::npos) << raw;
    EXPECT_NE(raw.find(c.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT"), std::string::npos);
    EXPECT_NE(raw.find("PID:             " + std::to_string(child)), std::string::npos);
    EXPECT_NE(raw.find("Binary Images:"), std::string::npos);
    // The handler writes addresses only; the names come when the report is read.
    EXPECT_EQ(raw.find(c.frame), std::string::npos);
    const auto symbolicated = symbolicateCrashReport(raw);
    EXPECT_NE(symbolicated.find(c.frame), std::string::npos) << symbolicated;
  }
}

// Reports are outside input: a frame line that is not one the handler writes is shown as it is,
// without an exception, a recursion per character or a module path that blocks.
TEST(CrashHandler, MalformedFrameLinesStayAsText) {
  crashtest::StateHome home;
  const auto fifo = home.root / "module.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string cases[] = {
      "0   /" + std::string(60 * 1024, 'a') + "+0x10  0x7f0000000010",
      "0   /usr/lib/x86_64-linux-gnu/libc.so.6+0x11111111111111111  0x7f0000000010",
      "1   /usr/lib/x86_64-linux-gnu/libc.so.6+0x  0x7f0000000010",
      "2   /usr/lib/x86_64-linux-gnu/libc.so.6+0xABC  0x7f0000000010",
      "3   " + fifo.string() + "+0x10  0x7f0000000010",
      "4   /dev/zero+0x10  0x7f0000000010",
      "5" + std::string(100 * 1024, ' ') + "/x+0x10",
  };
  for (const auto& line : cases) {
    const std::string report = "Backtrace:\n" + line + "\n\nBinary Images:\n";
    EXPECT_EQ(symbolicateCrashReport(report), report) << line.substr(0, 80);
  }
}

TEST(CrashHandler, SymbolicationLeavesOtherTextAndUnknownModulesAlone) {
  const std::string report =
      "Process:         Tavrel\n\nBacktrace:\n0   /nonexistent/lib.so+0x10  0x7f0000000010\n"
      "1   ???  0x10\n\nBinary Images:\n0   /usr/lib/libc.so+0x10  0x0\n";
  EXPECT_EQ(symbolicateCrashReport(report), report);
}

// A report names its modules by path, and any file can be named. Here one module file is named by
// many links (once loaded, every path to it is served) and has more symbols than are read, and a
// second file follows; the work stops when its time is up.
TEST(CrashHandler, NamingFramesIsBoundedBySymbolsModuleFilesAndTime) {
  crashtest::StateHome home;
  const auto many = home.root / "many.so", other = home.root / "other.so";
  crashtest::writeElfWithFunctions(many, 2000);
  crashtest::writeElfWithFunctions(other, 10);
  const auto crooked = home.root / "crooked.so";
  crashtest::writeElfWithFunctions(crooked, 10, /*alignedTables=*/false);
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> frames;
  for (std::size_t i = 0; i < 70; ++i) {
    const auto link = home.root / ("link-" + std::to_string(i) + ".so");
    std::filesystem::create_symlink(many, link);
    frames.emplace_back(link, crashtest::functionOffset(i) + 4);
  }
  frames.emplace_back(other, crashtest::functionOffset(3) + 4);
  frames.emplace_back(home.root / "." / "many.so", crashtest::functionOffset(1500) + 4);
  frames.emplace_back(crooked, crashtest::functionOffset(3) + 4);  // its tables are not read
  const auto report = crashtest::reportWithFrames(frames);
  const auto named = [](const std::string& text, std::size_t frame, const std::string& function) {
    const auto line = text.find("\n" + std::to_string(frame) + "   /");
    return line != std::string::npos &&
           text.substr(line, text.find('\n', line + 1) - line).ends_with("  " + function + " + 4");
  };

  // The links are one file: the second file is still within the module limit.
  const auto plain = symbolicateCrashReport(report);
  EXPECT_TRUE(named(plain, 0, "function_0")) << plain;
  EXPECT_TRUE(named(plain, 69, "function_69"));
  EXPECT_TRUE(named(plain, 70, "function_3"));
  EXPECT_TRUE(named(plain, 71, "function_1500"));
  EXPECT_FALSE(named(plain, 72, "function_3"));

  struct Case {
    const char* what;
    SymbolicationLimits limits;
    std::ptrdiff_t namedCount;
    std::vector<std::pair<std::size_t, std::string>> named;  // some of them
  };
  std::stop_source stopped;
  stopped.request_stop();
  const Case cases[] = {
      // Frame 71 is past the first thousand symbols of its file.
      {"a thousand symbols per module", {1000, 64}, 71, {{69, "function_69"}, {70, "function_3"}}},
      // Frame 71's path leads to the first file, whose every path is served.
      {"one module file", {1000, 1}, 70, {{0, "function_0"}, {69, "function_69"}}},
      {"time already up", {1000, 64, std::chrono::steady_clock::now()}, 0, {}},
      {"stopped",
       {1000, 64, std::chrono::steady_clock::time_point::max(), stopped.get_token()},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = symbolicateCrashReport(report, c.limits);
    for (const auto& [frame, function] : c.named) EXPECT_TRUE(named(text, frame, function));
    EXPECT_EQ(
        std::count(text.begin(), text.end(), '+') - std::count(report.begin(), report.end(), '+'),
        c.namedCount)
        << text;
  }
}

}  // namespace
}  // namespace QuorKitPrivate
