#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace UpdaterExtras {

// One release of an update feed: an RSS 2.0 document whose channel lists one <item> per release.
// Fields of an item, matched by local name (any namespace prefix):
//   <version>         the build version compared against the running one (required)
//   <displayVersion>  the version shown to the user (defaults to <version>)
//   <description>     release notes, plain text or HTML
//   <link>            the release's download page, http or https only
//   <informationOnly/> present: the release is announced but not offered for download
struct AppcastItem {
  std::string version;
  std::string displayVersion;
  std::optional<std::string> releaseNotes;
  std::optional<QUrl> downloadPage;
  bool isInformationOnly = false;
  bool operator==(const AppcastItem&) const = default;
};

// How deep elements may nest in a feed, the root counting as one.
inline constexpr int kMaximumAppcastDepth = 64;

struct AppcastParseError {
  std::string message;
};

// Items without a version are left out. A document that is not well-formed XML, or whose root is
// not an RSS channel, is an error.
std::variant<std::vector<AppcastItem>, AppcastParseError> parseAppcast(const QByteArray& data);

// The newest item strictly newer than `currentVersion`, if any.
std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items,
                                      const std::string& currentVersion);

}  // namespace UpdaterExtras
