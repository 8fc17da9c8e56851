#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/DataClient.h"

namespace QuorKit {

// Writing options, with the raw values of the system's data-writing options.
struct DataWritingOptions {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t atomic = 1;              // temporary file, fsync, rename
  static constexpr std::uint32_t withoutOverwriting = 2;  // EEXIST when the file exists
  bool operator==(const DataWritingOptions&) const = default;
};

// Reads and writes whole files. Errors are std::system_error with the errno of the failed call.
struct DiskClient {
  std::function<Bytes(URL)> read =
      platform::unimplemented<Bytes(URL)>("DiskClient.read", platform::unimplementedThrows);
  std::function<void(Bytes, URL, DataWritingOptions)> write =
      platform::unimplemented<void(Bytes, URL, DataWritingOptions)>("DiskClient.write",
                                                                    platform::unimplementedThrows);

  static DiskClient liveValue();
  static DiskClient testValue() { return DiskClient{}; }
  static DiskClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "diskClient";
};

}  // namespace QuorKit
