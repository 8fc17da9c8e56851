#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/FileManagerClient.h"

namespace QuorKit {

// A script file to run: an executable file (a binary, or a text file with a "#!" line), started
// with the argument vector {path} and never through a shell, so nothing in the path is parsed.
class UserScriptTask final {
 public:
  explicit UserScriptTask(URL url) : url_(std::move(url)) {}
  const URL& url() const { return url_; }

 private:
  URL url_;
};
using UserScriptTaskPtr = std::shared_ptr<const UserScriptTask>;

// A script that ran and failed: it exited with a status other than 0, or a signal ended it.
class UserScriptTaskError final : public std::runtime_error {
 public:
  enum class Reason { exitStatus, signal };
  UserScriptTaskError(Reason reason, int value, const std::string& what)
      : std::runtime_error(what), reason_(reason), value_(value) {}
  Reason reason() const { return reason_; }
  int value() const { return value_; }  // the exit status or the signal number

 private:
  Reason reason_;
  int value_;
};

struct UserScriptTaskClient {
  // Throws std::system_error: ENOENT for a missing file, EISDIR for a folder, EACCES for a
  // file this process may not execute.
  std::function<UserScriptTaskPtr(URL)> create = platform::unimplemented<UserScriptTaskPtr(URL)>(
      "UserScriptTaskClient.create", platform::unimplementedThrows);
  // Runs the script with standard input from /dev/null and its output left to the process's
  // own, and finishes when it exits: UserScriptTaskError for a failure of the script,
  // std::system_error when it cannot be started (ENOEXEC: neither a binary nor a "#!" script).
  // No thread waits meanwhile besides the reaper of this run; the caller resumes on its own
  // executor.
  std::function<platform::Task<void>(UserScriptTaskPtr)> execute =
      platform::unimplemented<platform::Task<void>(UserScriptTaskPtr)>(
          "UserScriptTaskClient.execute", platform::unimplementedThrows);

  static UserScriptTaskClient liveValue();
  static UserScriptTaskClient testValue() { return UserScriptTaskClient{}; }
  static UserScriptTaskClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "userScriptTaskClient";
};

}  // namespace QuorKit
