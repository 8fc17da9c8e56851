#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace QuorKit {
class NSRunningApplication;
}

namespace Tavrel {

// A plain copy of a running application, taken at one moment; it never follows later changes.
struct RunningApplication {
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  // The application's desktop entry file, standing in for its bundle.
  std::optional<std::filesystem::path> bundleURL;
  std::int32_t processIdentifier = 0;

  // Copies the four values as they are now.
  static RunningApplication init(const QuorKit::NSRunningApplication& application);

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

}  // namespace Tavrel

template <>
struct std::hash<Tavrel::RunningApplication> {
  std::size_t operator()(const Tavrel::RunningApplication& app) const;
};
