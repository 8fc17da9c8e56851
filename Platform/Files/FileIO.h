#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace platform::files {

using Bytes = std::vector<std::uint8_t>;

// The whole file. Throws std::system_error (errno of the failed call, path in the message).
Bytes readFile(const std::filesystem::path& path);

struct WriteOptions {
  // Written to a temporary file beside the target, flushed to disk and renamed over it, so a
  // reader sees the old or the new contents and never a part.
  bool atomic = false;
  // Fails with EEXIST when the target exists.
  bool withoutOverwriting = false;
};
void writeFile(const std::filesystem::path& path, const Bytes& bytes, WriteOptions options);

}  // namespace platform::files
