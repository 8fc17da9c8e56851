#pragma once

#include <functional>
#include <string_view>

namespace QuorKit {

// Hides and shows the mouse cursor over this application's windows (an override cursor: X lets a
// client change only its own windows' cursor). Calls nest: each hide needs an unhide.
struct NSCursorClient {
  std::function<void()> hide;
  std::function<void()> unhide;

  NSCursorClient();  // the unimplemented value
  static NSCursorClient liveValue();
  static NSCursorClient testValue() { return NSCursorClient{}; }
  static NSCursorClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsCursorClient";
};

}  // namespace QuorKit
