#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Files/ObjectSource.h"
#include "QuorKit/Dependencies/FileDescriptorClient.h"

namespace QuorKit {

// A file-system-object source: watches the file or folder behind a descriptor (inotify through
// /proc/self/fd). The source never closes the descriptor; it watches its own duplicate.
using DispatchSourceFileSystemObject = std::shared_ptr<platform::files::ObjectSource>;

// The event set, by the vnode event bits.
struct FileSystemEvent {
  std::uint32_t rawValue = 0;
  // clang-format off
  static constexpr std::uint32_t delete_ = platform::files::objectEvents::deleted;
  static constexpr std::uint32_t write   = platform::files::objectEvents::write;
  static constexpr std::uint32_t extend  = platform::files::objectEvents::extend;
  static constexpr std::uint32_t attrib  = platform::files::objectEvents::attrib;
  static constexpr std::uint32_t link    = platform::files::objectEvents::link;
  static constexpr std::uint32_t rename  = platform::files::objectEvents::rename;
  static constexpr std::uint32_t revoke  = platform::files::objectEvents::revoke;
  static constexpr std::uint32_t funlock = platform::files::objectEvents::funlock;
  static constexpr std::uint32_t all     = 0x17f;
  // clang-format on
  bool operator==(const FileSystemEvent&) const = default;
};

// Where handlers run: an executor, or none for the source's own thread.
using DispatchQueue = platform::Executor*;

struct DispatchSourceFileSystemObjectClient {
  using Source = DispatchSourceFileSystemObject;

  // Made suspended. A descriptor that cannot be watched gives a source that never fires.
  std::function<Source(FileDescriptor, FileSystemEvent, DispatchQueue)> make =
      platform::unimplemented<Source(FileDescriptor, FileSystemEvent, DispatchQueue)>(
          "DispatchSourceFileSystemObjectClient.make",
          [] { return platform::files::ObjectSource::inert(); });
  std::function<void(Source, std::function<void()>)> setEventHandler =
      platform::unimplemented<void(Source, std::function<void()>)>(
          "DispatchSourceFileSystemObjectClient.setEventHandler");
  std::function<void(Source)> resume =
      platform::unimplemented<void(Source)>("DispatchSourceFileSystemObjectClient.resume");
  // Synchronous: when it returns no handler runs any more, so the descriptor can be closed.
  std::function<void(Source)> cancel =
      platform::unimplemented<void(Source)>("DispatchSourceFileSystemObjectClient.cancel");
  // The events of the handler run in progress.
  std::function<FileSystemEvent(Source)> data = platform::unimplemented<FileSystemEvent(Source)>(
      "DispatchSourceFileSystemObjectClient.data", FileSystemEvent{FileSystemEvent::write});
  // The unimplemented value answers -1, never a real descriptor: closing what it answers
  // must not close standard input.
  std::function<FileDescriptor(Source)> handle = platform::unimplemented<FileDescriptor(Source)>(
      "DispatchSourceFileSystemObjectClient.handle", FileDescriptor{-1});

  static DispatchSourceFileSystemObjectClient liveValue();
  static DispatchSourceFileSystemObjectClient testValue() {
    return DispatchSourceFileSystemObjectClient{};
  }
  static DispatchSourceFileSystemObjectClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "dispatchSourceFileSystemObjectClient";
};

}  // namespace QuorKit
