#include "Platform/X11/KeptConnection.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Platform/X11/Connection.h"

namespace platform::x11 {

namespace {

std::mutex& keptMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
bool closed = false;                    // the process has begun to exit; under keptMutex
std::atomic<std::thread::id> lastUser;  // the thread of the latest use

}  // namespace

KeptConnectionUse keptConnection() {
  std::unique_lock lock(keptMutex());
  lastUser = std::this_thread::get_id();
  // Never closed: exit only stops its use.
  static Connection* connection = [] {
    std::atexit([] {
      // Xlib's fatal error handler exits on the using thread, inside a use.
      std::unique_lock closing(keptMutex(), std::defer_lock);
      if (std::this_thread::get_id() != lastUser) closing.lock();
      closed = true;
    });
    return Connection::open().release();
  }();
  return {std::move(lock), closed ? nullptr : connection};
}

void openKeptConnection() {
  keptConnection();
}

}  // namespace platform::x11
