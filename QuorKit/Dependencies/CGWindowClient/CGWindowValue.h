#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorKit/Dependencies/Geometry.h"

namespace QuorKit {

// One window-list entry as it is handed over: keys to values. Numbers may be any arithmetic
// type, strings std::string, Booleans bool, the bounds a map from "X", "Y", "Width", "Height" to
// numbers.
using WindowInfoDictionary = std::map<std::string, std::any>;
using WindowBoundsDictionary = std::map<std::string, std::any>;

// clang-format off
inline constexpr const char* kCGWindowNumber                    = "kCGWindowNumber";
inline constexpr const char* kCGWindowStoreType                 = "kCGWindowStoreType";
inline constexpr const char* kCGWindowLayer                     = "kCGWindowLayer";
inline constexpr const char* kCGWindowBounds                    = "kCGWindowBounds";
inline constexpr const char* kCGWindowSharingState              = "kCGWindowSharingState";
inline constexpr const char* kCGWindowAlpha                     = "kCGWindowAlpha";
inline constexpr const char* kCGWindowOwnerPID                  = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowMemoryUsage               = "kCGWindowMemoryUsage";
inline constexpr const char* kCGWindowOwnerName                 = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowName                      = "kCGWindowName";
inline constexpr const char* kCGWindowIsOnscreen                = "kCGWindowIsOnscreen";
inline constexpr const char* kCGWindowBackingLocationVideoMemory = "kCGWindowBackingLocationVideoMemory";
// clang-format on

struct CGWindowValue {
  std::uint32_t number = 0;
  std::int64_t storeType = 0;
  std::int32_t layer = 0;
  CGRect bounds;
  std::int64_t sharingState = 0;
  double alpha = 0;
  std::int32_t ownerPID = 0;
  std::int64_t memoryUsage = 0;
  std::optional<std::string> ownerName;
  std::optional<std::string> name;
  std::optional<bool> isOnscreen;
  std::optional<bool> backingLocationVideoMemory;

  // The first eight keys are required and must convert exactly; otherwise no value.
  static std::optional<CGWindowValue> init(const WindowInfoDictionary& windowInfo);

  // `bounds` compares as CGRectEqualToRect does.
  friend bool operator==(const CGWindowValue& a, const CGWindowValue& b);
};

struct CGWindowValueHash {
  std::size_t operator()(const CGWindowValue& value) const;
};

}  // namespace QuorKit
