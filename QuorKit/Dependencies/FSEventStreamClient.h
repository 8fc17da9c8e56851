#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Files/TreeWatcher.h"

namespace QuorKit {

using FSEventStreamEventId = std::uint64_t;
// The only starting point there is: inotify keeps no history.
inline constexpr FSEventStreamEventId kFSEventStreamEventIdSinceNow = 0xFFFFFFFFFFFFFFFFull;

// Creation flags by their system bit values. useCFTypes is implied (paths are always strings).
// ignoreSelf, markSelf, useExtendedData and fullHistory have no effect: inotify cannot tell which
// process made a change and keeps no history. The one table of these bits: the path watcher's flag
// type inherits them.
struct FSEventStreamCreateFlags {
  // clang-format off
  static constexpr std::uint32_t none            = 0x0;
  static constexpr std::uint32_t useCFTypes      = 0x1;
  static constexpr std::uint32_t noDefer         = 0x2;
  static constexpr std::uint32_t watchRoot       = 0x4;
  static constexpr std::uint32_t ignoreSelf      = 0x8;
  static constexpr std::uint32_t fileEvents      = 0x10;
  static constexpr std::uint32_t markSelf        = 0x20;
  static constexpr std::uint32_t useExtendedData = 0x40;
  static constexpr std::uint32_t fullHistory     = 0x80;
  // clang-format on
  friend bool operator==(const FSEventStreamCreateFlags&,
                         const FSEventStreamCreateFlags&) = default;
};

// Event flags by their system bit values (those inotify can produce); the watcher below emits them.
using FSEventStreamEventFlags = platform::files::FileEventFlags;

using FSEventStreamEvent = platform::files::TreeEvent;
static_assert(std::is_same_v<decltype(FSEventStreamEvent::id), FSEventStreamEventId>);

// One batch per callback, in delivery order. The closure stands for the context's info pointer.
using FSEventStreamCallback = std::function<void(std::vector<FSEventStreamEvent>)>;

// A recursive inotify watch of folder trees (platform::files::TreeWatcher). The reference owns
// it: stop() releases the inotify instance and its thread at once and drops the callback, and
// the rest goes with the last reference, so a stopped stream never leaks.
class FSEventStream;
using FSEventStreamRef = std::shared_ptr<FSEventStream>;

struct FSEventStreamClient {
  // callback, paths, since-when, latency in seconds, creation flags. None when the stream
  // cannot be made: no inotify instance, a start other than since-now, a latency that is
  // negative or not finite.
  std::function<FSEventStreamRef(FSEventStreamCallback, std::vector<std::string>,
                                 FSEventStreamEventId, double, std::uint32_t)>
      create =
          platform::unimplemented<FSEventStreamRef(FSEventStreamCallback, std::vector<std::string>,
                                                   FSEventStreamEventId, double, std::uint32_t)>(
              "FSEventStreamClient.create", FSEventStreamRef());
  // Where callbacks run: a serial executor keeps batches in order; none runs them on the
  // stream's own thread (serial). Set before start.
  std::function<void(FSEventStreamRef, platform::Executor*)> setDispatchQueue =
      platform::unimplemented<void(FSEventStreamRef, platform::Executor*)>(
          "FSEventStreamClient.setDispatchQueue");
  // False when a path is not a folder that can be watched.
  std::function<bool(FSEventStreamRef)> start =
      platform::unimplemented<bool(FSEventStreamRef)>("FSEventStreamClient.start", false);
  // No callback starts once it has returned; one already running on an executor finishes.
  std::function<void(FSEventStreamRef)> stop =
      platform::unimplemented<void(FSEventStreamRef)>("FSEventStreamClient.stop");

  static FSEventStreamClient liveValue();
  static FSEventStreamClient testValue() { return FSEventStreamClient{}; }
  static FSEventStreamClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "fsEventStreamClient";
};

}  // namespace QuorKit
