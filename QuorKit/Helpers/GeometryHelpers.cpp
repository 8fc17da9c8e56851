#include "QuorKit/Helpers/GeometryHelpers.h"

#include <algorithm>
#include <cmath>

namespace QuorKit {

CGSize scaledToFit(CGSize size, CGSize bounds) {
  const double a = std::min(bounds.width, size.width) / std::max(1.0, std::abs(size.width));
  const double b = std::min(bounds.height, size.height) / std::max(1.0, std::abs(size.height));
  const double s = std::min(a, b);
  CGSize out{s * size.width, s * size.height};
  // Negative sides are not sizes callers make; they come back with the sign of s·side flipped.
  if (size.width < 0) out.width = -out.width;
  if (size.height < 0) out.height = -out.height;
  return out;
}

double degreesToRadians(double degrees) {
  return degrees * 3.141592653589793 / 180.0;
}

}  // namespace QuorKit
