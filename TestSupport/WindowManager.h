#pragma once
// The window manager of the test's own desktop session, stopped on demand: a busy machine can keep
// it from answering for a while, and a test stops it to hold the desktop in that moment.

#include <sys/types.h>

#include <optional>

namespace testsupport {

// The openbox of this session, found by the DISPLAY in its environment: sessions of other tests
// run beside this one.
std::optional<pid_t> sessionWindowManagerPid();

// Keeps the window manager stopped (SIGSTOP) until destroyed.
class FrozenWindowManager final {
 public:
  explicit FrozenWindowManager(pid_t pid);
  ~FrozenWindowManager();
  FrozenWindowManager(const FrozenWindowManager&) = delete;
  FrozenWindowManager& operator=(const FrozenWindowManager&) = delete;

 private:
  pid_t pid_;
};

}  // namespace testsupport
