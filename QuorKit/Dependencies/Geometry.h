#pragma once

#include <algorithm>

namespace QuorKit {

// Points, sizes and rectangles in the program's screen space: origin at the bottom left of the
// primary screen, y growing upwards. Components compare with IEEE equality (NaN never equals).
struct CGPoint {
  double x = 0, y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};
struct CGSize {
  double width = 0, height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  // Exact component equality; CGRectEqualToRect is the comparison that ignores the sign
  // convention of the size.
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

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
