#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files/FileEventFlags.h"

namespace platform::files {

struct TreeEvent {
  std::string path;
  std::uint32_t flags = 0;
  std::uint64_t id = 0;
  bool operator==(const TreeEvent&) const = default;
};

// Watches folder trees with inotify. inotify watches one folder at a time, so every folder below
// a root gets its own watch, added as folders appear (created or moved in) and dropped as they go
// (deleted or moved out). Events are gathered for `latency` after the first one of a burst and
// then handed over as one batch, in which the events of one path are merged (flags or-ed, first
// position kept). A kernel queue overflow is reported as a rescan of each root
// (mustScanSubDirs | kernelDropped), after which the watches are brought up to date.
//
// A folder that gets no watch because the system's limit of watches is reached (a root included)
// is reported once (userDropped | mustScanSubDirs) and tried again every `watchRetry`; once it
// has its watch it is reported again (mustScanSubDirs), since what changed meanwhile was not seen.
class TreeWatcher final : public std::enable_shared_from_this<TreeWatcher> {
 public:
  struct Options {
    std::vector<std::string> roots;
    std::chrono::nanoseconds latency{0};
    // One event per item; otherwise one per folder that changed, without item flags.
    bool fileEvents = false;
    // The first event after a quiet period is delivered at once.
    bool noDefer = false;
    // Report rootChanged when a root is deleted or moved.
    bool watchRoot = false;
    // How often folders left without a watch by the system's limit are tried again.
    std::chrono::nanoseconds watchRetry = std::chrono::seconds(5);
    // Adds one watch as inotify_add_watch does (a descriptor, or -1 with errno set); none: the
    // system's. Tests put a limit of their own in front of the system's here.
    std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
  };
  using BatchHandler = std::function<void(std::vector<TreeEvent>)>;

  // Throws std::system_error when no inotify instance can be made.
  static std::shared_ptr<TreeWatcher> create(Options options, BatchHandler handler);
  ~TreeWatcher();

  // Watches the trees and starts delivering on a thread of the watcher's own. False (and
  // nothing started) when a root is not a folder that can be watched; a root past the system's
  // limit of watches is not such a failure (above).
  bool start();
  // Idempotent; releases the inotify instance. Called from another thread it returns once no
  // handler runs any more; called from the handler, no further batch follows.
  void stop();

  // Process-wide, increasing identifiers of delivered events.
  static std::uint64_t nextEventId();

 private:
  TreeWatcher(Options options, BatchHandler handler);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::files
