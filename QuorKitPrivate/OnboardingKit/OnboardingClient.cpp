/*
 * Makes the client that tells whether onboarding was completed, in a live and a test form. The
 * live lambdas look up the defaults client when called, and the setter can only write true.
 */
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"

#include <string>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace QuorKitPrivate {

OnboardingClient OnboardingClient::liveValue() {
  OnboardingClient c;
  c.getIsOnboarded = [] {
    return platform::dependency<QuorKit::UserDefaultsClient>().bool_(std::string(kDidOnboardKey));
  };
  c.setIsOnboarded = [] {
    platform::dependency<QuorKit::UserDefaultsClient>().setBool(true, std::string(kDidOnboardKey));
  };
  return c;
}

OnboardingClient OnboardingClient::testValue() {
  OnboardingClient c;
  // Given false, OnboardingController::show goes on to build and run the window.
  c.getIsOnboarded = platform::unimplemented<bool()>("OnboardingClient.getIsOnboarded", false);
  c.setIsOnboarded = platform::unimplemented<void()>("OnboardingClient.setIsOnboarded");
  return c;
}

}  // namespace QuorKitPrivate
