#pragma once

#include <algorithm>

#include "Platform/Foundation/Geometry.h"

namespace QuorKit {

// Points, sizes and rectangles in the program's screen space: origin at the bottom left of the
// primary screen, y growing upwards.
using CGPoint = platform::CGPoint;
using CGSize = platform::CGSize;
using CGRect = platform::CGRect;

// A rectangle with a negative width or height made positive, the origin moved to match.
inline CGRect CGRectStandardize(CGRect r) {
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

// Equal when both describe the same area: compared in standardised form.
inline bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
  return CGRectStandardize(a) == CGRectStandardize(b);
}

}  // namespace QuorKit
