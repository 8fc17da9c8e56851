#include "Platform/X11/KeptConnection.h"

#include <cstdlib>
#include <vector>

#include "Platform/X11/Connection.h"

namespace platform::x11 {

namespace {

std::mutex& keptMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<KeptConnection*>& kept() {  // guarded by keptMutex
  static auto* all = new std::vector<KeptConnection*>();
  return *all;
}

}  // namespace

KeptConnection::Use KeptConnection::use() {
  std::unique_lock lock(mutex_);
  user_ = std::this_thread::get_id();
  // Never closed: exit only stops its use.
  if (!opened_) {
    opened_ = true;
    {
      std::lock_guard all(keptMutex());
      if (kept().empty()) {
        std::atexit([] {
          std::lock_guard guard(keptMutex());
          for (KeptConnection* connection : kept()) connection->closeAtExit();
        });
      }
      kept().push_back(this);
    }
    connection_ = Connection::open().release();
  }
  return {std::move(lock), closed_ ? nullptr : connection_};
}

void KeptConnection::closeAtExit() {
  // Xlib's fatal error handler exits on the using thread, inside a use.
  std::unique_lock closing(mutex_, std::defer_lock);
  if (std::this_thread::get_id() != user_) closing.lock();
  closed_ = true;
}

}  // namespace platform::x11
