#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// One line of /proc/self/mountinfo.
struct MountEntry {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::filesystem::path mountPoint;  // octal escapes (\040) decoded
  std::string type;                  // "ext4", "fuse.sshfs"
  std::string source;                // "/dev/sda1", "server:/export", "tmpfs"
  bool operator==(const MountEntry&) const = default;
};

// None for a line that does not have the mountinfo fields.
std::optional<MountEntry> parseMountInfoLine(std::string_view line);

// The mount of the device at `mountPoint`; the device's last mount elsewhere when none is there
// (a bind mount); none when the device is not mounted. A later line mounts over an earlier one.
std::optional<MountEntry> mountOf(std::uint32_t major, std::uint32_t minor,
                                  const std::filesystem::path& mountPoint);

}  // namespace platform::files
