#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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
    const char* frame;
  } cases[] = {
      {"null write", [] { tavrelTestWriteThroughNull(nullptr); }, SIGSEGV,
       "tavrelTestWriteThroughNull"},
      {"abort", [] { tavrelTestAbort(); }, SIGABRT, "tavrelTestAbort"},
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

}  // namespace
}  // namespace QuorKitPrivate
