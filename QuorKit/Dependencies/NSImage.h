#pragma once

#include <string>
#include <vector>

namespace QuorKit {

// An image as the system clients hand it over: icon-theme names, of which the first one the
// theme has is shown. Views make the QIcon (QuorKit::qIcon in
// QuorKit/AppKitHelpers/NSImageDescriptor.h), so that the clients and the command-line tool link
// no GUI library.
struct NSImage {
  std::vector<std::string> themeNames;

  bool isNull() const { return themeNames.empty(); }
  friend bool operator==(const NSImage&, const NSImage&) = default;
};

}  // namespace QuorKit
