#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Foundation/BundleIdentity.h"

namespace QuorKit {

// A bundle on Linux: Tavrel's own installed data folder (the main bundle), or a desktop
// application's desktop entry. Entries of the information dictionary are strings, as both
// sources hold only strings.
using InfoDictionary = std::map<std::string, std::string>;

struct Bundle {
  std::string path;  // the data folder or the .desktop file; empty for an empty bundle
  std::optional<std::string> identifier;
  std::optional<InfoDictionary> info;

  bool operator==(const Bundle&) const = default;
};

// True for a non-empty reverse-DNS-like identifier (letters, digits, '.', '-', '_'; neither
// "." nor ".."), which is safe to use as one component of a path.
bool isSafeBundleIdentifier(std::string_view identifier);

struct BundleClient {
  std::function<Bundle()> main = platform::unimplemented<Bundle()>("BundleClient.main", Bundle{});
  // A file URL ("file:///usr/share/applications/org.xfce.mousepad.desktop").
  std::function<std::optional<Bundle>(std::string url)> initWithURL =
      platform::unimplemented<std::optional<Bundle>(std::string)>("BundleClient.initWithURL");
  std::function<std::optional<Bundle>(std::string path)> initWithPath =
      platform::unimplemented<std::optional<Bundle>(std::string)>("BundleClient.initWithPath");
  std::function<std::optional<std::string>(Bundle bundle)> bundleIdentifier =
      platform::unimplemented<std::optional<std::string>(Bundle)>("BundleClient.bundleIdentifier");
  std::function<std::optional<InfoDictionary>(Bundle bundle)> infoDictionary =
      platform::unimplemented<std::optional<InfoDictionary>(Bundle)>("BundleClient.infoDictionary");
  std::function<std::optional<std::string>(Bundle bundle, std::string key)> object =
      platform::unimplemented<std::optional<std::string>(Bundle, std::string)>(
          "BundleClient.object");

  static BundleClient liveValue();
  static BundleClient testValue() { return BundleClient{}; }
  static BundleClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "bundleClient";
};

}  // namespace QuorKit
