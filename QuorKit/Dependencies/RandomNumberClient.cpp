#include "QuorKit/Dependencies/RandomNumberClient.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace QuorKit {

namespace {

unsigned long long randomBits() {
  unsigned long long bits = 0;
  auto* out = reinterpret_cast<unsigned char*>(&bits);
  std::size_t done = 0;
  while (done < sizeof bits) {
    const ssize_t n = ::getrandom(out + done, sizeof bits - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
  return bits;
}

}  // namespace

double uniformInRange(double lowerBound, double upperBound, unsigned long long bits) {
  // 53 bits give every double of [0, 1) with an exact spacing of 2^-53.
  const double unit = static_cast<double>(bits >> 11) * 0x1.0p-53;
  const double value = lowerBound + unit * (upperBound - lowerBound);
  // Rounding can land on the excluded bound when the range is wide compared to its ends.
  return value < upperBound ? value : std::nextafter(upperBound, lowerBound);
}

RandomNumberClient RandomNumberClient::liveValue() {
  return RandomNumberClient{.generate = [](double lowerBound, double upperBound) {
    return uniformInRange(lowerBound, upperBound, randomBits());
  }};
}

}  // namespace QuorKit
