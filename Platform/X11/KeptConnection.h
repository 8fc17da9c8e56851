#pragma once

// The X connection of the accessibility threads, which are never joined: a menu press types its
// keys through it on its application's press lane, and the typing-pause check (TypingPause.h) the
// backend thread asks reads on it. One use at a time. Opened at its first use, or ahead of it by
// openKeptConnection, and kept for the run; empty without a display and once the process has
// begun to exit. Xlib frees its own lock in a destructor at exit,
// while that thread may still run: exit waits for a use in progress, which lasts as long as the
// KeptConnectionUse value.

#include <mutex>

namespace platform::x11 {

class Connection;

class KeptConnectionUse {
 public:
  KeptConnectionUse(std::unique_lock<std::mutex> lock, Connection* connection)
      : lock_(std::move(lock)), connection_(connection) {}
  explicit operator bool() const { return connection_ != nullptr; }
  Connection& operator*() const { return *connection_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* connection_;
};

KeptConnectionUse keptConnection();

// Opens it ahead of its first use. Opened during a press, while the hot-key thread holds the
// server, XOpenDisplay would wait for that thread, which may be waiting for the press.
void openKeptConnection();

}  // namespace platform::x11
