#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// clang-format off
inline constexpr int kCtlKern      = 1;
inline constexpr int kKernProc     = 14;
inline constexpr int kKernProcPid  = 1;
// clang-format on

// The process record of the {kCtlKern, kKernProc, kKernProcPid, pid} query: what /proc/<pid>/stat
// holds, not a copy of another kernel's layout.
struct KinfoProc {
  std::int32_t pid = 0;
  char state = '\0';  // R, S, D, T, t, Z (zombie), X, I; '\0' when nothing was filled
  char command[16] = {};
};

// Linux has no sysctl call: the live `run` answers the process query above from /proc (the
// only name the program asks for) and fails other names with ENOTSUP. Like sysctl, a process
// that does not exist fills nothing and sets the length to 0.
struct SysctlClient {
  // name, old value, old length (in and out), new value, new length; 0 or -1 with errno set.
  std::function<int(std::span<const int> name, void* oldValue, std::size_t* oldLength,
                    const void* newValue, std::size_t newLength)>
      run = platform::unimplemented<int(std::span<const int>, void*, std::size_t*, const void*,
                                        std::size_t)>("SysctlClient.run", -1);

  // True when the process is a zombie; false when it is not, does not exist or cannot be read.
  bool isZombieProcess(std::int32_t pid) const;

  static SysctlClient liveValue();
  static SysctlClient testValue() { return SysctlClient{}; }
  static SysctlClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "sysctlClient";
};

}  // namespace QuorKit
