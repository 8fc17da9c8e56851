#pragma once

// The trust check where "not trusted" and "could not be checked" differ. AXIsProcessTrusted
// (Accessibility.h) answers false for both.

#include <optional>
#include <string>

namespace platform::ax {

// `trusted` is absent when the session bus or the accessibility bus did not answer within a
// second at some step; `failure` then names the step and the D-Bus error (it is also logged).
// Each step is bounded, and every caller shares one connection. With `prompt` the status is
// switched on, and the answer is the trust as it was.
struct TrustCheck {
  std::optional<bool> trusted;
  std::string failure;
};
TrustCheck checkProcessTrust(bool prompt);

}  // namespace platform::ax
