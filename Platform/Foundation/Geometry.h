#pragma once

namespace platform {

// Points, sizes and rectangles as the geometry of the rest of the system has them: doubles,
// origin at the bottom left of the primary screen, y growing upwards. Components compare with
// IEEE equality (NaN never equals).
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
  // Exact component equality; CGRectEqualToRect (QuorKit) ignores the sign convention of sizes.
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

}  // namespace platform
