#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "QuorKit/Dependencies/DispatchSourceFileSystemObjectClient.h"

namespace QuorKit {

struct PathWatcherEvent {
  // The notification's flags, by their system bit values.
  struct Flag {
    std::uint32_t rawValue = 0;
    // clang-format off
    static constexpr std::uint32_t none = 0x0, mustScanSubDirs = 0x1, userDropped = 0x2,
        kernelDropped = 0x4, eventIdsWrapped = 0x8, historyDone = 0x10, rootChanged = 0x20,
        mount = 0x40, unmount = 0x80, itemCreated = 0x100, itemRemoved = 0x200,
        itemInodeMetaMod = 0x400, itemRenamed = 0x800, itemModified = 0x1000,
        itemFinderInfoMod = 0x2000, itemChangeOwner = 0x4000, itemXattrMod = 0x8000,
        itemIsFile = 0x10000, itemIsDir = 0x20000, itemIsSymlink = 0x40000, ownEvent = 0x80000,
        itemIsHardlink = 0x100000, itemIsLastHardlink = 0x200000, itemCloned = 0x400000;
    // clang-format on
    Flag() = default;
    explicit Flag(std::uint32_t raw) : rawValue(raw) {}
    Flag(std::initializer_list<std::uint32_t> members) {
      for (auto m : members) rawValue |= m;
    }
    bool contains(std::uint32_t member) const { return (rawValue & member) == member; }
    // The names of the members all of whose bits are set, in table order ("none" always first).
    std::string description() const;
    friend bool operator==(const Flag&, const Flag&) = default;
  };

  std::string path;
  Flag flag;
  std::uint64_t id = 0;
  friend bool operator==(const PathWatcherEvent&, const PathWatcherEvent&) = default;
};

// Creation flags of a recursive watch, by their system bit values.
struct PathWatcherFlag {
  std::uint32_t rawValue = 0;
  // clang-format off
  static constexpr std::uint32_t none = 0x0, useCFTypes = 0x1, noDefer = 0x2, watchRoot = 0x4,
      ignoreSelf = 0x8, fileEvents = 0x10, markSelf = 0x20, useExtendedData = 0x40,
      fullHistory = 0x80;
  // clang-format on
  PathWatcherFlag() = default;
  PathWatcherFlag(std::initializer_list<std::uint32_t> members) {
    for (auto m : members) rawValue |= m;
  }
  friend bool operator==(const PathWatcherFlag&, const PathWatcherFlag&) = default;
};

// unsupportedFlags: the watch was asked for extended data, a batch shape this watcher cannot
// deliver; it is refused rather than left to drop every batch.
enum class PathWatcherErrorCode { streamCreationFailed, streamStartFailed, unsupportedFlags };

class PathWatcherError final : public std::runtime_error {
 public:
  explicit PathWatcherError(PathWatcherErrorCode code);
  PathWatcherErrorCode code;
};

inline constexpr std::string_view kPathWatcherQueueLabel = "com.quenmoss.Rillwatch.queue";

struct PathWatcherClient {
  using EventSets = platform::AsyncThrowingStream<FileSystemEvent>;
  using EventBatches = platform::AsyncThrowingStream<std::vector<PathWatcherEvent>>;

  // One file or folder; the stream yields the source's pending events each time it fires and
  // ends with the open's Errno when the path cannot be opened.
  std::function<EventSets(std::filesystem::path, FileSystemEvent, DispatchQueue)> watchPath;
  // Folder trees: one list per delivered batch. No queue: batches arrive on the watch's own
  // serial thread. No start: since now.
  std::function<EventBatches(std::vector<std::string>, double, DispatchQueue,
                             std::optional<std::uint64_t>, std::optional<PathWatcherFlag>)>
      watchPathsRecursively;

  static PathWatcherClient liveValue();
  static PathWatcherClient testValue();
  static PathWatcherClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "pathWatcherClient";
};

}  // namespace QuorKit
