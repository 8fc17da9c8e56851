/*
 * Runs the command-line program at TAVREL_CLI_PATH as a child process and captures its output,
 * exit status and peak memory for tests. startCli builds the environment, wires up the descriptors
 * and spawns; finish then drains both streams, reaps the child and closes the read ends, so it
 * must run once per started process. Between the two, exitsWithin can poll for the exit without
 * reaping. The remaining helpers interpret the JSON listing or build expected paths.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "TestSupport/WaitUntil.h"

extern char** environ;

namespace clitest {
namespace {

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

Running startCli(std::vector<std::string> args, const Environment& environment, Output output,
                 bool terminal) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    // The "=" in the prefix keeps an override of PATH from also dropping PATHX=1.
    for (const auto& [name, value] : environment) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) {
    // An empty value unsets the variable: the inherited entry was dropped above and nothing
    // replaces it.
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  args.insert(args.begin(), TAVREL_CLI_PATH);
  // These pointers refer into args and env, so neither vector may change between here and the
  // spawn.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies dup2 makes on 1 and
  // 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (terminal) {
    err[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0) return {};
    err[1] = ::open(::ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (output) {
    case Output::pipe:
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      break;
    // Here and for full, the child never gets out[1], so the captured output is empty.
    case Output::closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Output::full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The session runs tests as a background job, which ignores SIGINT; a person's shell does not.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &interrupt);
  // Without this flag the signal set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  Running running;
  int spawned = posix_spawn(&running.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) return {};
  running.out = out[0];
  running.err = err[0];
  return running;
}

Result finish(const Running& running) {
  Result result;
  if (running.pid < 0) return result;
  std::string errText;
  // Both streams are read at once, since a child blocked on a full stderr pipe would never close
  // stdout. Reaping comes after stdout ends for the same reason.
  std::thread errReader([&] { errText = drain(running.err); });
  result.out = drain(running.out);
  int status = 0;
  struct rusage usage {};
  ::wait4(running.pid, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  // A pty master reads EIO, not end of file, once the child is gone; it is drained by then.
  errReader.join();
  result.err = errText;
  // Death by signal follows the shell convention: SIGINT, signal 2, gives 130.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result cli(std::vector<std::string> args, const Environment& environment, Output output) {
  return finish(startCli(std::move(args), environment, output));
}

bool exitsWithin(const Running& running, std::chrono::milliseconds limit) {
  return testsupport::waitUntil(
      [&] {
        siginfo_t info{};
        // WNOWAIT leaves the child waitable, so finish can still collect its status. With WNOHANG
        // a running child also returns 0, but si_pid stays 0.
        return ::waitid(P_PID, static_cast<id_t>(running.pid), &info,
                        WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == running.pid;
      },
      limit, std::chrono::milliseconds(5));
}

nlohmann::json items(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line of JSON";
  // EXPECT does not stop the test, so a failed run returns an empty array rather than parsing
  // output that may not be JSON.
  if (r.status != 0) return nlohmann::json::array();
  nlohmann::json parsed = nlohmann::json::parse(r.out);
  EXPECT_EQ(parsed.size(), 1u);
  return parsed.at("items");
}

// The result points into list, which must outlive it; null means no item has exactly this path.
const nlohmann::json* findByPath(const nlohmann::json& list, const std::vector<std::string>& path) {
  for (const auto& item : list) {
    if (item.at("path").get<std::vector<std::string>>() == path) return &item;
  }
  return nullptr;
}

Result listOnceInFront(const Environment& environment) {
  Result r;
  testsupport::waitUntil(
      [&] {
        r = cli({"list"}, environment);
        // Only this exact message causes a retry; success or another error ends the wait. After a
        // timeout the caller gets the last failure.
        return r.err != "Error: Failed to get the menu bar owning application.\n";
      },
      std::chrono::seconds(30), std::chrono::milliseconds(200));
  return r;
}

// For k = 3 this gives Deep, Level 2, Level 3, Leaf 3; for k = 1 the loop is skipped, giving Deep,
// Leaf 1.
std::vector<std::string> deepLeaf(int k) {
  std::vector<std::string> path{"Deep"};
  for (int level = 2; level <= k; ++level) path.push_back("Level " + std::to_string(level));
  path.push_back("Leaf " + std::to_string(k));
  return path;
}

}  // namespace clitest
