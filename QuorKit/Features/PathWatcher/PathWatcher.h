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
#include "Platform/Files/FileEventFlags.h"
#include "QuorKit/Dependencies/DispatchSourceFileSystemObjectClient.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"

namespace QuorKit {

struct PathWatcherEvent {
  // The notification's flags, by their system bit values.
  struct Flag : platform::files::FileEventFlags {
    std::uint32_t rawValue = 0;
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
struct PathWatcherFlag : FSEventStreamCreateFlags {
  std::uint32_t rawValue = 0;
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
