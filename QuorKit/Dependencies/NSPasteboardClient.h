#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace QuorKit {

// Pasteboard types: MIME types; the plain-text type is also accepted under its other name.
inline constexpr std::string_view NSPasteboardTypeString = "public.utf8-plain-text";

// The clipboard. May be called from any thread: the work is done on the main thread.
struct NSPasteboardClient {
  std::function<void()> clearContents;
  std::function<bool(std::string, std::string)> setString;  // string, type

  NSPasteboardClient();  // the unimplemented value
  static NSPasteboardClient liveValue();
  static NSPasteboardClient testValue() { return NSPasteboardClient{}; }
  static NSPasteboardClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "pasteboard";
};

}  // namespace QuorKit
