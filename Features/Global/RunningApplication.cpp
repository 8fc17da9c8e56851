/*
 * Copies an application's name, identifier, local bundle path and process number into a plain
 * value, and hashes that value over the same four fields its equality compares.
 */
#include "Features/Global/RunningApplication.h"

#include "Platform/Foundation/Hashing.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"

namespace Tavrel {

RunningApplication RunningApplication::init(const QuorKit::NSRunningApplication& application) {
  RunningApplication copy;
  copy.localizedName = application.localizedName();
  copy.bundleIdentifier = application.bundleIdentifier();
  // A missing URL, or one that is not a local file, leaves `bundleURL` empty.
  if (const auto& url = application.bundleURL(); url && url->isLocalFile()) {
    copy.bundleURL = std::filesystem::path(url->toLocalFile().toStdString());
  }
  copy.processIdentifier = application.processIdentifier();
  return copy;
}

}  // namespace Tavrel

std::size_t std::hash<Tavrel::RunningApplication>::operator()(
    const Tavrel::RunningApplication& app) const {
  std::size_t seed = 0;
  auto optional = [&seed](const auto& value, auto hashOf) {
    // Presence is mixed in before the value, so an absent name and a present but empty one feed
    // the seed differently.
    platform::hashCombine(seed, value.has_value());
    if (value) platform::hashCombine(seed, hashOf(*value));
  };
  optional(app.localizedName, [](const std::string& s) { return std::hash<std::string>{}(s); });
  optional(app.bundleIdentifier, [](const std::string& s) { return std::hash<std::string>{}(s); });
  optional(app.bundleURL,
           [](const std::filesystem::path& p) { return std::filesystem::hash_value(p); });
  platform::hashCombine(seed, app.processIdentifier);
  return seed;
}
