#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::files {

// The event bits of a file-system-object source, with the values of the vnode events that the
// clients expose.
namespace objectEvents {
// clang-format off
inline constexpr std::uint32_t deleted = 0x1;
inline constexpr std::uint32_t write   = 0x2;
inline constexpr std::uint32_t extend  = 0x4;
inline constexpr std::uint32_t attrib  = 0x8;
inline constexpr std::uint32_t link    = 0x10;
inline constexpr std::uint32_t rename  = 0x20;
inline constexpr std::uint32_t revoke  = 0x40;
inline constexpr std::uint32_t funlock = 0x100;  // inotify cannot see unlocks: never reported
// clang-format on
}  // namespace objectEvents

class InotifyLoop;

// Watches the file or folder behind an open descriptor with inotify (through /proc/self/fd, on a
// duplicate of the descriptor that the source owns, so the caller's descriptor can be closed at any
// time after cancel()). Events that arrive while the handler is pending are or-ed together, and
// data() gives the set of the run in progress. Made suspended; resume() starts delivery.
class ObjectSource final : public std::enable_shared_from_this<ObjectSource> {
 public:
  // Hands a job to the queue that runs the handler. None: the source's own thread.
  using Poster = std::function<void(std::function<void()>)>;

  // A descriptor or mask that cannot be watched gives a source that never fires (logged).
  static std::shared_ptr<ObjectSource> make(int descriptor, std::uint32_t mask, Poster poster);
  // A source bound to nothing: it never fires and its descriptor is -1.
  static std::shared_ptr<ObjectSource> inert();
  ~ObjectSource();

  void setEventHandler(std::function<void()> handler);
  void resume();
  // Synchronous: when it returns, the handler is not running and will not run again (unless
  // cancel() is called from the handler itself, which then finishes its run). Idempotent.
  void cancel();
  std::uint32_t data() const;
  int descriptor() const { return descriptor_; }
  bool isCancelled() const;

 private:
  ObjectSource(int descriptor, std::uint32_t mask, Poster poster);
  void arm();
  void readEvents();
  void fire();

  const int descriptor_;
  const std::uint32_t mask_;
  Poster poster_;
  int watchedFd_ = -1;  // our duplicate of the descriptor
  std::unique_ptr<InotifyLoop> loop_;
  long long lastSize_ = -1;
  unsigned long lastLinks_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::function<void()> handler_;
  std::uint32_t pending_ = 0;
  std::uint32_t current_ = 0;
  bool scheduled_ = false;
  bool resumed_ = false;
  bool cancelled_ = false;
  int running_ = 0;
};

}  // namespace platform::files
