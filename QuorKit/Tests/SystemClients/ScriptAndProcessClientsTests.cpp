/*
 * Exercises the clients that touch the operating system: running user scripts, writing the
 * autostart entry, reading process state, drawing random numbers and polling for secure input.
 * File tests work in temporary folders with a name full of shell syntax, so that a path passing
 * through a shell or a careless quoting step shows up as a wrong result. Desktop entries are read
 * back with GLib rather than with the code that wrote them. Polling runs on a test clock, which
 * moves when the test advances it.
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Files/DesktopEntry.h"
#include "QuorKit/Dependencies/RandomNumberClient.h"
#include "QuorKit/Dependencies/SecureEventInputClient.h"
#include "QuorKit/Dependencies/ServiceManagementClient.h"
#include "QuorKit/Dependencies/SysctlClient.h"
#include "QuorKit/Dependencies/UserScriptTaskClient.h"
#include "TempFolder.h"
#include "TestSupport/WaitUntil.h"

namespace QuorKit {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;
namespace fs = std::filesystem;

// A folder name that a shell would take apart in every possible way.
const std::string kHostileName =
    "dir with 'single' \"double\" $(touch injected) `touch tick` ; & | % \\ x";

// Collects bare names at any depth, so a stray file is noticed wherever in the folder it lands.
// Equal names in different subfolders count once.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

TEST(UserScriptTaskClient, RunsTheFileItselfWithItsExitStatus) {
  TempFolder folder;
  const auto client = UserScriptTaskClient::liveValue();
  const auto script = folder.write(kHostileName + "/run me; touch pwned.sh",
                                   "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n", 0755);
  platform::blockingWait(client.execute(client.create(script)));
  // The set must match exactly. "ran" inside the folder shows that the script received its whole
  // path as $0, and any additional file there fails the comparison.
  EXPECT_EQ(namesIn(folder.path()),
            (std::set<std::string>{kHostileName, "run me; touch pwned.sh", "ran"}));

  struct Case {
    std::string body;
    UserScriptTaskError::Reason reason;
    // Read together with the reason: an exit code for exitStatus, a signal number for signal.
    int value;
  };
  // In the second case the script's shell kills itself with $$. The client must report the signal,
  // 15, and not the 143 (128 + 15) that another shell in between would turn it into.
  const Case failures[] = {
      {"exit 3", UserScriptTaskError::Reason::exitStatus, 3},
      {"kill -TERM $$", UserScriptTaskError::Reason::signal, SIGTERM},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.body);
    const auto path = folder.write("fails.sh", "#!/bin/sh\n" + failure.body + "\n", 0755);
    try {
      platform::blockingWait(client.execute(client.create(path)));
      ADD_FAILURE() << "succeeded";
    } catch (const UserScriptTaskError& error) {
      EXPECT_EQ(error.reason(), failure.reason);
      EXPECT_EQ(error.value(), failure.value);
    }
  }
}

TEST(UserScriptTaskClient, FilesThatCannotRunAreErrorsNotShellInput) {
  TempFolder folder;
  const auto client = UserScriptTaskClient::liveValue();
  // Returns the code of a thrown system_error, or 0 when the call succeeds. Other exceptions pass
  // through and fail the test.
  const auto errnoOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::system_error& error) {
      return error.code().value();
    }
    return 0;
  };
  // create alone throws for a missing file and for a directory, before anything is executed.
  EXPECT_EQ(errnoOf([&] { client.create(folder / "missing.sh"); }), ENOENT);
  EXPECT_EQ(errnoOf([&] { client.create(folder.path()); }), EISDIR);
  // Without "#!" a shell would run this; posix_spawn refuses it.
  const auto plain = folder.write("plain", "touch \"$(dirname \"$0\")/pwned\"\n", 0755);
  EXPECT_EQ(errnoOf([&] { platform::blockingWait(client.execute(client.create(plain))); }),
            ENOEXEC);
  // The error code is not enough: execvp, for one, answers ENOEXEC by handing the file to /bin/sh.
  // The absent "pwned" shows that no such fallback ran it.
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  // Without an executable bit not even root may run it.
  EXPECT_EQ(errnoOf([&] { client.create(folder.write("private.sh", "#!/bin/sh\n", 0644)); }),
            EACCES);
}

// The reference parser: GLib's key-file reader for the value layer, then the Exec rules
// (%% is a literal %, which g_shell_parse_argv does not know; the quoting rules are the same).
std::optional<std::vector<std::string>> parseExec(GKeyFile* file) {
  // GLib undoes the value layer's escapes here, such as \n and \\, so what remains is the quoting
  // of the Exec rules. The result is null if the key is missing or badly escaped, and otherwise
  // must be freed.
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  if (!exec) return std::nullopt;
  std::string unescaped;
  for (const char* p = exec; *p; ++p) {
    unescaped.push_back(*p);
    // Skips the second of a pair: "100%%" becomes "100%", and four signs become two. At the last
    // character p[1] is the terminating zero, so the look ahead stays inside the string.
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  g_free(exec);
  gint argc = 0;
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(unescaped.c_str(), &argc, &parsed, nullptr)) return std::nullopt;
  // The strings are copied before g_strfreev releases the originals.
  std::vector<std::string> argv(parsed, parsed + argc);
  g_strfreev(parsed);
  return argv;
}

TEST(DesktopEntry, ExecArgumentsAreQuotedForTheDesktopEntryParser) {
  // The empty argument has to be written as a pair of quotes or it would vanish from the list. The
  // newline, tab and leading space must survive both the key-file escapes and the argument
  // quoting.
  const std::vector<std::vector<std::string>> commands = {
      {"/usr/bin/tavrel"},
      {"/opt/" + kHostileName + "/Tavrel", "--flag=a b", ""},
      {"/tmp/new\nline", "tab\there", " leading space"},
  };
  for (const auto& argv : commands) {
    const auto text = platform::files::autostartEntry("Tavrel", argv);
    SCOPED_TRACE(text);
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
    EXPECT_EQ(parseExec(file), argv);
    g_key_file_free(file);
  }
  // A percent sign is doubled but needs no quotes; a double quote inside an argument needs the
  // quotes around it and a backslash before it.
  EXPECT_EQ(platform::files::quoteExecArgument("100%"), "100%%");
  EXPECT_EQ(platform::files::quoteExecArgument("a\"b"), "\"a\\\"b\"");
}

TEST(ServiceManagementClient, TheAutostartEntryRoundTrips) {
  TempFolder folder;
  // Must be in place before the client is used, so that registering writes into the temporary
  // folder and not into the user's own autostart folder.
  ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
  const std::vector<std::string> command{"/opt/" + kHostileName + "/Tavrel"};
  // The command is supplied by a callback that refers to the local vector, so command has to
  // outlive login.
  const auto login = ServiceManagementClient::autostart([&] { return command; });
  EXPECT_EQ(login.status(), Status::notRegistered);
  login.register_();
  EXPECT_EQ(login.status(), Status::enabled);
  const auto entry = folder / "config/autostart/com.quenmoss.Tavrel.desktop";
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  EXPECT_EQ(parseExec(file), command);
  g_key_file_free(file);

  // A hidden entry counts as not registered although its file is still there. Unregistering must
  // delete that file all the same, and doing so twice is no error.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(login.status(), Status::notRegistered);
  login.unregister();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NO_THROW(login.unregister());

  EXPECT_EQ(statusFromRawValue(2), Status::requiresApproval);
  // Raw values outside the known states give nullopt instead of being cast to a state that does
  // not exist.
  EXPECT_EQ(statusFromRawValue(4), std::nullopt);
  EXPECT_EQ(statusFromRawValue(-1), std::nullopt);
}

TEST(SysctlClient, ZombiesAreReadFromProc) {
  const auto sysctl = SysctlClient::liveValue();
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers copied from the parent, which would otherwise
  // run or be written a second time.
  if (child == 0) ::_exit(0);
  // A failed fork gives -1, and waitpid(-1) would wait for any child at all, so the test stops
  // here in that case.
  ASSERT_GT(child, 0);
  // The child stays a zombie from its exit until waitpid below. It may not have exited yet at this
  // point, hence the polling.
  EXPECT_TRUE(testsupport::waitUntil([&] { return sysctl.isZombieProcess(child); },
                                     std::chrono::seconds(10)));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(sysctl.isZombieProcess(child));  // reaped: gone
  EXPECT_FALSE(sysctl.isZombieProcess(::getpid()));
  EXPECT_FALSE(sysctl.isZombieProcess(-1));

  const int otherName[] = {kCtlKern, 8};
  std::size_t length = 0;
  // Cleared first so that an ENOTSUP left by an earlier call cannot make the check below pass.
  errno = 0;
  EXPECT_EQ(sysctl.run(otherName, nullptr, &length, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOTSUP);
}

TEST(RandomNumberClient, DrawsStayInTheHalfOpenRange) {
  const auto random = RandomNumberClient::liveValue();
  for (int i = 0; i < 1000; ++i) {
    const double value = random.generate(0, 1);
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
  }
  constexpr unsigned long long kAllOnes = ~0ull;
  // The third argument supplies the random bits: zero bits give the lower bound itself, and all
  // ones must still stay below the upper bound.
  EXPECT_EQ(uniformInRange(0, 1, 0), 0.0);
  EXPECT_LT(uniformInRange(0, 1, kAllOnes), 1.0);
  // Rounding would give the upper bound here.
  EXPECT_LT(uniformInRange(1e16, 1e16 + 2, kAllOnes), 1e16 + 2);
  EXPECT_GE(uniformInRange(-5, -4, kAllOnes / 2), -5.0);
}

TEST(SecureEventInputClient, PollsOncePerIntervalOnTheRegistryClock) {
  auto clock = std::make_shared<platform::TestClock>();
  // The clock is overridden just while this closure runs, so the stream has to be created inside
  // it to poll on the test clock.
  auto stream = platform::withDependencies(
      [&](platform::DependencyValues& values) { values.set<platform::ContinuousClockKey>(clock); },
      [] { return SecureEventInputClient::liveValue().events(1.0); });
  // The poll starts on its own, so the test waits until it is asleep before moving the clock. Time
  // advanced earlier would not count towards its interval. After ten seconds without a sleeper
  // this returns 0 and the caller's assertion fails.
  const auto waitForSleeper = [&] {
    testsupport::waitUntil([&] { return clock->sleeperCount() != 0; }, std::chrono::seconds(10));
    return clock->sleeperCount();
  };
  const auto next = [&] {
    return platform::blockingWait(
        [](platform::AsyncStream<bool>& s) -> platform::Task<std::optional<bool>> {
          co_return co_await s.next();
        }(stream));
  };
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_EQ(waitForSleeper(), 1u);
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(clock->sleeperCount(), 1u);  // not a moment before the interval
    clock->advance(std::chrono::milliseconds(1));
    // Compares an optional: a delivered false matches, while an ended stream would give nullopt
    // and fail.
    EXPECT_EQ(next(), false);
  }
  // Waiting for the next sleep first makes the zero below mean that the poll has stopped, not that
  // it was caught between two sleeps.
  ASSERT_EQ(waitForSleeper(), 1u);
  stream = platform::AsyncStream<bool>();  // ending the stream stops the poll
  testsupport::waitUntil([&] { return clock->sleeperCount() == 0; }, std::chrono::seconds(10));
  EXPECT_EQ(clock->sleeperCount(), 0u);
}

}  // namespace
}  // namespace QuorKit
