#pragma once

#include <string>
#include <string_view>

#include "QuorKit/Dependencies/BundleClient.h"

namespace QuorKit {

// Shown wherever a bundle has no name of its own.
inline constexpr std::string_view kFallbackBundleName = "App";
inline constexpr std::string_view kBundleNameKey = "CFBundleName";

// The bundle's display name: its "CFBundleName" entry (a desktop entry's localised Name), or
// "App" when it has none.
std::string bundleName(const Bundle& bundle);

// bundleName of Tavrel's own bundle, read on first use and kept for the life of the process.
const std::string& mainBundleName();

}  // namespace QuorKit
