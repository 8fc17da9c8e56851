#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "Platform/X11/Process.h"

namespace {

using platform::x11::parseStat;

TEST(ProcessStat, ParsesStateProcessorTimesAndStartTimeAfterTheLastParenthesis) {
  struct Row {
    const char* stat;
    bool parses;
    char state;
    std::uint64_t startTime;
  };
  const std::string tail = " 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10";
  // clang-format off
  const Row rows[] = {
    {"42 (mousepad) S",               true,  'S', 987654},
    {"42 (a) b) (c) Z",               true,  'Z', 987654},   // ')' inside the command
    {"42 (with space) R",             true,  'R', 987654},
    {"42 mousepad S",                 false, '?', 0},        // no parentheses
  };
  // clang-format on
  for (const auto& row : rows) {
    auto fields = parseStat(std::string(row.stat) + tail);
    ASSERT_EQ(fields.has_value(), row.parses) << row.stat;
    if (!fields) continue;
    EXPECT_EQ(fields->state, row.state) << row.stat;
    EXPECT_EQ(fields->startTime, row.startTime) << row.stat;
    EXPECT_EQ(fields->userTicks, 1u) << row.stat;
    EXPECT_EQ(fields->systemTicks, 2u) << row.stat;
  }
  EXPECT_FALSE(parseStat("42 (short) S 1 2"));
}

TEST(ProcessInfo, ReadsThisProcess) {
  auto info = platform::x11::readProcess(getpid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->executable, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_GT(info->startTime, 0u);
  EXPECT_FALSE(info->argv.empty());
  EXPECT_NE(info->state, 'Z');
  EXPECT_FALSE(platform::x11::readProcess(0));
  EXPECT_FALSE(platform::x11::readProcess(-1));
}

// The age tells a process that is still starting from one that has run for a while: this test
// process is younger than the session's first process, and neither is older than the machine.
TEST(ProcessInfo, AgeIsTheTimeSinceTheProcessStarted) {
  const auto own = platform::x11::processAge(getpid());
  const auto first = platform::x11::processAge(1);
  ASSERT_TRUE(own && first);
  EXPECT_GE(own->count(), 0);
  EXPECT_LE(*own, *first);
  EXPECT_FALSE(platform::x11::processAge(0));
  EXPECT_FALSE(platform::x11::processAge(-1));
}

TEST(ProcessSignal, RefusesAProcessWhoseStartTimeDiffers) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  auto start = platform::x11::processStartTime(child);
  ASSERT_TRUE(start);
  // A different start time stands for a pid that was reused by another process.
  EXPECT_FALSE(platform::x11::signalProcess(child, *start + 1, SIGTERM));
  EXPECT_TRUE(platform::x11::processIsAlive(child));
  EXPECT_TRUE(platform::x11::signalProcess(child, *start, SIGTERM));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(platform::x11::signalProcess(child, *start, SIGTERM));
}

// Stopped is told from running and from gone: a press waits for a late application, not a stopped
// one. waitpid's WUNTRACED and WCONTINUED report each change once the kernel has made it.
TEST(ProcessState, ToldStoppedUntilContinued) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) pause();
  }
  int status = 0;
  EXPECT_FALSE(platform::x11::processIsStopped(child));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(platform::x11::processIsStopped(child));
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_EQ(waitpid(child, &status, WCONTINUED), child);
  ASSERT_TRUE(WIFCONTINUED(status));
  EXPECT_FALSE(platform::x11::processIsStopped(child));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(platform::x11::processIsStopped(child));
  EXPECT_FALSE(platform::x11::processIsStopped(0));
}

}  // namespace
