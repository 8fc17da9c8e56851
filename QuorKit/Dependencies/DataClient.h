#pragma once

#include <functional>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Files/FileIO.h"
#include "QuorKit/Dependencies/FileManagerClient.h"

namespace QuorKit {

using Bytes = platform::files::Bytes;

// Reads a whole file. Errors are std::system_error with the errno of the failed call.
struct DataClient {
  std::function<Bytes(URL)> contentsOfURL = platform::unimplemented<Bytes(URL)>(
      "DataClient.contentsOfURL", platform::unimplementedThrows);

  static DataClient liveValue();
  static DataClient testValue() { return DataClient{}; }
  static DataClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "dataClient";
};

}  // namespace QuorKit
