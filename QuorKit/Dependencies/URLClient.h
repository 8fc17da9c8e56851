#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string_view>
#include <system_error>

#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/DataClient.h"
#include "QuorKit/Dependencies/URLResourceValuesWrapper.h"

namespace QuorKit {

struct BookmarkResolutionOptions {
  std::uint32_t rawValue = 0;
  bool operator==(const BookmarkResolutionOptions&) const = default;
};

// Symbolic links, resource values, the Application Support folder and bookmarks. Errors are
// std::system_error with the errno of the failed call.
struct URLClient {
  // Links resolved and "." and ".." removed; a part that does not exist is kept as written.
  // The unimplemented value hands its argument back.
  std::function<URL(URL)> resolvingSymlinksInPath = [](URL url) {
    platform::reportIssue(
        platform::detail::unimplementedMessage("URLClient.resolvingSymlinksInPath"));
    return url;
  };
  // The values of the item itself (a symbolic link is not followed). Throws when the item
  // cannot be examined, for example ENOENT.
  std::function<URLResourceValuesWrapper(URL, std::set<URLResourceKey>)> resourceValues =
      platform::unimplemented<URLResourceValuesWrapper(URL, std::set<URLResourceKey>)>(
          "URLClient.resourceValues");
  // $XDG_DATA_HOME (~/.local/share). The unimplemented value answers a folder below /dev/null,
  // where nothing can be written.
  std::function<URL()> applicationSupportDirectory = platform::unimplemented<URL()>(
      "URLClient.applicationSupportDirectory", FileManagerClient::unimplementedFolder());
  // A bookmark is a file URI ("file:///home/me/My%20Script.sh"), as the desktop's bookmark
  // files keep them; a relative reference is resolved against the base. Throws EINVAL for data
  // that is not a local file URI and ENOENT when the file is gone. Never marks a bookmark stale.
  // The unimplemented value throws ENOENT, reading no argument.
  std::function<URL(Bytes, BookmarkResolutionOptions, std::optional<URL>, bool& isStale)>
      resolvingBookmarkData =
          platform::unimplementedThrowing<URL(Bytes, BookmarkResolutionOptions, std::optional<URL>,
                                              bool&)>("URLClient.resolvingBookmarkData", [] {
            return std::make_exception_ptr(
                std::system_error(ENOENT, std::generic_category(), "bookmark"));
          });

  static URLClient liveValue();
  static URLClient testValue() { return URLClient{}; }
  static URLClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "urlClient";
};

}  // namespace QuorKit
