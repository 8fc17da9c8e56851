#pragma once

#include <functional>
#include <string_view>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// Uniform numbers from lowerBound (included) to upperBound (excluded), from the kernel's random
// source (getrandom), unseeded. The range must not be empty and its width must be finite.
struct RandomNumberClient {
  std::function<double(double lowerBound, double upperBound)> generate =
      platform::unimplemented<double(double, double)>("RandomNumberClient.generate", 0.0);

  static RandomNumberClient liveValue();
  static RandomNumberClient testValue() { return RandomNumberClient{}; }
  static RandomNumberClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "randomNumber";
};

// The draw itself, from 64 random bits (exposed for tests of the edges).
double uniformInRange(double lowerBound, double upperBound, unsigned long long bits);

}  // namespace QuorKit
