#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowValue.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"

namespace QuorKit {

// clang-format off
using CGWindowListOption = std::uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll                 = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly        = 1 << 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 1 << 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 1 << 2;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow     = 1 << 3;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements    = 1 << 4;
using CGWindowID = std::uint32_t;
inline constexpr CGWindowID kCGNullWindowID = 0;
// clang-format on

// The window list: the window manager's client windows, front to back, with root-window bounds
// (origin at the top left, y down, as the list has always given them). Reading the screen needs
// no permission on X11, so both permission operations answer true.
struct CGWindowClient {
  std::function<std::optional<std::vector<WindowInfoDictionary>>(CGWindowListOption, CGWindowID)>
      windowListCopyWindowInfo;
  std::function<bool()> preflightScreenCaptureAccess;
  std::function<bool()> requestScreenCaptureAccess;

  // The entries that convert, in list order (written over windowListCopyWindowInfo).
  std::vector<CGWindowValue> windowList(CGWindowListOption options, CGWindowID relativeTo) const;

  CGWindowClient();  // the unimplemented value
  static CGWindowClient liveValue();
  static CGWindowClient testValue() { return CGWindowClient{}; }
  static CGWindowClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "cgWindowClient";
};

// What can be captured, and what to capture.
struct SCShareableContent {
  std::vector<Screen> displays;
  std::vector<CGWindowValue> windows;
  std::vector<NSRunningApplicationPtr> applications;
};
struct SCContentFilter {
  std::optional<CGWindowID> window;        // a window, or
  std::optional<std::uint32_t> displayID;  // a whole display
};
struct SCStreamConfiguration {
  int width = 0;  // 0: the source's own size
  int height = 0;
};

struct ScreenCaptureClient {
  std::function<platform::Task<SCShareableContent>(bool excludeDesktopWindows,
                                                   bool onScreenWindowsOnly)>
      excludingDesktopWindows;
  std::function<platform::Task<QImage>(SCContentFilter, SCStreamConfiguration)> captureImage;

  ScreenCaptureClient();  // the unimplemented value
  static ScreenCaptureClient liveValue();
  static ScreenCaptureClient testValue() { return ScreenCaptureClient{}; }
  static ScreenCaptureClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "screenCaptureClient";
};

}  // namespace QuorKit
