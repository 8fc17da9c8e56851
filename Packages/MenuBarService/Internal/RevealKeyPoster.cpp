/*
 * Supplies the live key poster, which fakes key events over one X11 connection opened on first
 * need and shared by copies of the poster, and an unimplemented one for tests.
 */
#include "Packages/MenuBarService/Public/RevealKeyPoster.h"

#include <memory>
#include <mutex>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"

namespace MenuBarService {

RevealKeyPoster RevealKeyPoster::liveValue() {
  struct Shared {
    std::mutex mutex;
    std::unique_ptr<platform::x11::Connection> connection;
    bool opened = false;
  };
  auto shared = std::make_shared<Shared>();
  return RevealKeyPoster{[shared](pid_t, std::uint16_t virtualKey, bool keyDown) {
    auto keysym = platform::x11::keysymForVirtualKey(virtualKey);
    if (!keysym) return;
    std::lock_guard lock(shared->mutex);
    if (!shared->opened) {
      // Set before the attempt, so a failed open is not retried: the connection stays null and
      // later keys are dropped silently. The mutex keeps concurrent callers from opening twice.
      shared->opened = true;
      shared->connection = platform::x11::Connection::open();
    }
    if (shared->connection) platform::x11::fakeKey(*shared->connection, *keysym, keyDown);
  }};
}

RevealKeyPoster RevealKeyPoster::testValue() {
  return RevealKeyPoster{platform::unimplemented<void(pid_t, std::uint16_t, bool)>(
      "RevealKeyPoster.postToPid")};
}

}  // namespace MenuBarService
