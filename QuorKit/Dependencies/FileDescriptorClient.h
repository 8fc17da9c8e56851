#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

using FileDescriptor = std::int32_t;

enum class AccessMode : std::int32_t { readOnly = 0, writeOnly = 1, readWrite = 2 };

// Open options by their system bit values, mapped to Linux flags by the live value. eventOnly
// opens the path for watching only (O_PATH: no read permission needed, nothing can be read).
// Every descriptor is opened close-on-exec, so that scripts started later do not inherit it.
struct OpenOptions {
  std::uint32_t rawValue = 0;
  // clang-format off
  static constexpr std::uint32_t nonBlocking     = 0x4;
  static constexpr std::uint32_t append          = 0x8;
  static constexpr std::uint32_t noFollow        = 0x100;
  static constexpr std::uint32_t create          = 0x200;
  static constexpr std::uint32_t truncate        = 0x400;
  static constexpr std::uint32_t exclusiveCreate = 0x800;
  static constexpr std::uint32_t eventOnly       = 0x8000;
  static constexpr std::uint32_t directory       = 0x100000;
  static constexpr std::uint32_t closeOnExec     = 0x1000000;
  // clang-format on
  bool operator==(const OpenOptions&) const = default;
};

// A failed system call: the C error number.
class Errno final : public std::system_error {
 public:
  Errno(int code, const std::string& what)
      : std::system_error(code, std::generic_category(), what) {}
  int rawValue() const { return code().value(); }
};

struct FileDescriptorClient {
  // No creation mode: a created file gets no permissions. Retried when interrupted. Throws
  // Errno (EINVAL for option bits that have no meaning here).
  std::function<FileDescriptor(std::filesystem::path, AccessMode, OpenOptions)> open =
      platform::unimplemented<FileDescriptor(std::filesystem::path, AccessMode, OpenOptions)>(
          "FileDescriptorClient.open", platform::unimplementedThrows);
  // Closed once, never retried (Linux has released the descriptor even when close reports
  // EINTR). Throws Errno.
  std::function<void(FileDescriptor)> close = platform::unimplemented<void(FileDescriptor)>(
      "FileDescriptorClient.close", platform::unimplementedThrows);

  static FileDescriptorClient liveValue();
  static FileDescriptorClient testValue() { return FileDescriptorClient{}; }
  static FileDescriptorClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "fileDescriptorClient";
};

}  // namespace QuorKit
