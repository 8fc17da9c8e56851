#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/FileManagerClient.h"

namespace QuorKit {

// Text encodings, with the raw values of the system's string encodings.
enum class StringEncoding : std::uint32_t {
  ascii = 1,
  utf8 = 4,
  isoLatin1 = 5,
  utf16 = 10,  // byte order from the byte-order mark, else big-endian
  utf16BigEndian = 0x90000100,
  utf16LittleEndian = 0x94000100,
};

// Reads a whole file as text and returns it as UTF-8. Bytes that are not valid in the encoding
// fail with EILSEQ; other failures are std::system_error with the errno of the failed call.
struct StringClient {
  std::function<std::string(URL, StringEncoding)> contentsOf =
      platform::unimplemented<std::string(URL, StringEncoding)>("StringClient.contentsOf",
                                                                platform::unimplementedThrows);

  static StringClient liveValue();
  static StringClient testValue() { return StringClient{}; }
  static StringClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "stringClient";
};

}  // namespace QuorKit
