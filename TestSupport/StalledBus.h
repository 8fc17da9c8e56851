#pragma once
// A session bus that has stopped answering: a Unix socket that accepts every connection and then
// never reads from it nor writes to it, as a bus daemon stuck in a stopped or overloaded process
// does. A D-Bus client that waits for it without a bound of its own waits for good (libdbus does
// not bound authentication). Point DBUS_SESSION_BUS_ADDRESS at `address()`.
//
// Header only and without dependencies, so that any test can use it.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class StalledBus final {
 public:
  StalledBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stalled-bus.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("StalledBus: no temporary folder");
    folder_ = pattern;
    const std::string path = folder_ + "/bus";
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    if (path.size() >= sizeof name.sun_path) throw std::runtime_error("StalledBus: path too long");
    std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(listener_, 64) != 0) {
      close();
      throw std::runtime_error("StalledBus: cannot listen on " + path);
    }
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
  }

  ~StalledBus() {
    stopping_ = true;
    thread_.join();
    close();
  }

  StalledBus(const StalledBus&) = delete;
  StalledBus& operator=(const StalledBus&) = delete;

  const std::string& address() const { return address_; }

  // How many connections it has taken so far.
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }

 private:
  // Accepts and keeps every connection open, unread, until the fixture goes.
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      accepted_.push_back(fd);
    }
  }

  void close() {
    for (int fd : accepted_) ::close(fd);
    accepted_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::string address_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<int> accepted_;
  std::thread thread_;
};

}  // namespace testsupport
