#pragma once

// An X connection for a thread that is never joined, opened at its first use and kept for the run;
// empty without a display and once the process has begun to exit. Xlib frees its own lock in a
// destructor at exit, while that thread may still run: exit waits for a use in progress, which
// lasts as long as the Use value. Make it with new and never delete it.

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::x11 {

class Connection;

class KeptConnection final {
 public:
  class Use {
   public:
    Use(std::unique_lock<std::mutex> lock, Connection* connection)
        : lock_(std::move(lock)), connection_(connection) {}
    explicit operator bool() const { return connection_ != nullptr; }
    Connection& operator*() const { return *connection_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
  };

  Use use();

 private:
  void closeAtExit();

  std::mutex mutex_;
  bool opened_ = false;
  bool closed_ = false;  // the process has begun to exit
  Connection* connection_ = nullptr;
  std::atomic<std::thread::id> user_;  // the thread of the latest use
};

}  // namespace platform::x11
