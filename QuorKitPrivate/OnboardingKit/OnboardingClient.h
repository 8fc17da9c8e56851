#pragma once

#include <functional>
#include <string_view>

namespace QuorKitPrivate {

// Whether the user has completed the first-run window: the Boolean user default "didOnboard",
// read and written through the registry's userDefaultsClient at each call. Nothing clears it.
struct OnboardingClient {
  std::function<bool()> getIsOnboarded;
  std::function<void()> setIsOnboarded;

  static OnboardingClient liveValue();
  static OnboardingClient testValue();  // reports each call; getIsOnboarded returns false
  static OnboardingClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "onboardingClient";
};

inline constexpr std::string_view kDidOnboardKey = "didOnboard";

}  // namespace QuorKitPrivate
