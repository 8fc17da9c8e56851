#include "QuorKit/Dependencies/UserScriptTaskClient.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Files/XdgFolders.h"
#include "Platform/Logging/Logger.h"

extern char** environ;

namespace QuorKit {

namespace {

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::scriptTasks);
  return log;
}

[[noreturn]] void fail(int code, const URL& url) {
  throw std::system_error(code, std::generic_category(), "script " + url.string());
}

UserScriptTaskPtr makeTask(URL url) {
  struct stat st {};
  if (::stat(url.c_str(), &st) != 0) fail(errno, url);
  if (S_ISDIR(st.st_mode)) fail(EISDIR, url);
  if (!S_ISREG(st.st_mode)) fail(EACCES, url);
  if (::access(url.c_str(), X_OK) != 0) fail(errno, url);
  return std::make_shared<UserScriptTask>(std::move(url));
}

// Starts the script; throws std::system_error when it cannot be started.
pid_t spawnScript(const URL& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    ~Cleanup() { posix_spawn_file_actions_destroy(actions); }
  } cleanup{&actions};
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Descriptors this process left inheritable are none of the script's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Scripts start in the user's home folder, as from a login shell, never in whatever folder
  // Tavrel happened to be started from.
  const std::string home = platform::files::homeDirectory().string();
  if (!home.empty()) posix_spawn_file_actions_addchdir_np(&actions, home.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  struct AttributesCleanup {
    posix_spawnattr_t* attributes;
    ~AttributesCleanup() { posix_spawnattr_destroy(attributes); }
  } attributesCleanup{&attributes};
  // Signals this process ignores or blocks would otherwise stay ignored in the script.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = url.string();
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn, unlike execvp, never hands a file without a "#!" line to /bin/sh.
  const int error =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (error != 0) fail(error, url);
  return pid;
}

void reap(pid_t pid, URL url, platform::Continuation<void> done) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    done.resumeThrowing(std::make_exception_ptr(
        std::system_error(errno, std::generic_category(), "wait for script " + url.string())));
    return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    done.resume();
    return;
  }
  const bool signalled = WIFSIGNALED(status);
  const int value = signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  const std::string what = "script " + url.string() +
                           (signalled ? " ended by signal " : " exited with status ") +
                           std::to_string(value);
  logger().notice(what);
  done.resumeThrowing(std::make_exception_ptr(UserScriptTaskError(
      signalled ? UserScriptTaskError::Reason::signal : UserScriptTaskError::Reason::exitStatus,
      value, what)));
}

platform::Task<void> run(UserScriptTaskPtr task) {
  // g++ 12 destroys the captures of a lambda temporary in a co_await operand twice: name the
  // awaiter first.
  auto started = platform::withContinuation<void>([task](platform::Continuation<void> done) {
    pid_t pid = 0;
    try {
      pid = spawnScript(task->url());
    } catch (...) {
      logger().error("cannot start script " + task->url().string());
      done.resumeThrowing(std::current_exception());
      return;
    }
    // One short-lived thread per run waits for the script, so no executor thread is held.
    std::thread(reap, pid, task->url(), done).detach();
  });
  co_await started;
}

}  // namespace

UserScriptTaskClient UserScriptTaskClient::liveValue() {
  return UserScriptTaskClient{.create = makeTask, .execute = run};
}

}  // namespace QuorKit
