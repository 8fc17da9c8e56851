#pragma once

#include <QUrl>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace QuorKit {

// Lets the user pick one or more of the installed applications, listed by name and icon. Answers
// the modal response (1 OK, 0 cancel) and the chosen applications' desktop-entry files, read
// whatever the response.
struct OpenPanelClient {
  std::function<std::pair<std::int64_t, std::vector<QUrl>>()> run;

  OpenPanelClient();  // the unimplemented value
  static OpenPanelClient liveValue();
  static OpenPanelClient testValue() { return OpenPanelClient{}; }
  static OpenPanelClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "openPanelClient";
};

}  // namespace QuorKit
