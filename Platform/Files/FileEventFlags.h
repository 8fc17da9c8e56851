#pragma once

#include <cstdint>

namespace platform::files {

// The flags of a file-system event, with the bit values of the event stream that the watching
// clients expose. The one table of these bits: the tree watcher sets them, the path watcher's
// flag type inherits them.
struct FileEventFlags {
  // clang-format off
  static constexpr std::uint32_t none               = 0x0;
  static constexpr std::uint32_t mustScanSubDirs    = 0x1;
  static constexpr std::uint32_t userDropped        = 0x2;
  static constexpr std::uint32_t kernelDropped      = 0x4;
  static constexpr std::uint32_t eventIdsWrapped    = 0x8;
  static constexpr std::uint32_t historyDone        = 0x10;
  static constexpr std::uint32_t rootChanged        = 0x20;
  static constexpr std::uint32_t mount              = 0x40;
  static constexpr std::uint32_t unmount            = 0x80;
  static constexpr std::uint32_t itemCreated        = 0x100;
  static constexpr std::uint32_t itemRemoved        = 0x200;
  static constexpr std::uint32_t itemInodeMetaMod   = 0x400;
  static constexpr std::uint32_t itemRenamed        = 0x800;
  static constexpr std::uint32_t itemModified       = 0x1000;
  static constexpr std::uint32_t itemFinderInfoMod  = 0x2000;
  static constexpr std::uint32_t itemChangeOwner    = 0x4000;
  static constexpr std::uint32_t itemXattrMod       = 0x8000;
  static constexpr std::uint32_t itemIsFile         = 0x10000;
  static constexpr std::uint32_t itemIsDir          = 0x20000;
  static constexpr std::uint32_t itemIsSymlink      = 0x40000;
  static constexpr std::uint32_t ownEvent           = 0x80000;
  static constexpr std::uint32_t itemIsHardlink     = 0x100000;
  static constexpr std::uint32_t itemIsLastHardlink = 0x200000;
  static constexpr std::uint32_t itemCloned         = 0x400000;
  // clang-format on
  friend bool operator==(const FileEventFlags&, const FileEventFlags&) = default;
};

}  // namespace platform::files
