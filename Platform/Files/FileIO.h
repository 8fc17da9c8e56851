#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::files {

using Bytes = std::vector<std::uint8_t>;

// The whole file. Throws std::system_error (errno of the failed call, path in the message).
Bytes readFile(const std::filesystem::path& path);

// At most `limit` bytes of a file that comes from outside. It is opened without blocking (a fifo
// under the name would hang the caller in open()) and read only when it is a regular file (a
// device such as /dev/zero never ends). Throws std::system_error like readFile; EINVAL for a file
// that is not a regular one.
struct FileHead {
  Bytes bytes;
  std::uintmax_t size = 0;  // the file's size when it was opened
  bool truncated = false;   // the file holds more than `limit` bytes
};
FileHead readRegularFileHead(const std::filesystem::path& path, std::size_t limit);

// A /proc file, at most `limit` bytes: /proc files report no size, so they are read to their end.
// A process that goes away while it is read fails the read (ESRCH), as does a path that is not
// there or a folder: that is no value, never an exception.
std::optional<std::string> readProcFile(const std::filesystem::path& path,
                                        std::size_t limit = 1u << 20);

struct WriteOptions {
  // Written to a temporary file beside the target, flushed to disk and renamed over it, so a
  // reader sees the old or the new contents and never a part.
  bool atomic = false;
  // Fails with EEXIST when the target exists.
  bool withoutOverwriting = false;
};
void writeFile(const std::filesystem::path& path, const Bytes& bytes, WriteOptions options);

}  // namespace platform::files
