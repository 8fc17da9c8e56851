#pragma once

#include "QuorKit/Dependencies/Geometry.h"

namespace QuorKit {

// Scales `size` down (never up) to fit `bounds`, keeping its aspect ratio. Sides below one point
// count as one, so such a size shrinks further: (0.5, 10) in (100, 100) gives (0.25, 5).
CGSize scaledToFit(CGSize size, CGSize bounds);

double degreesToRadians(double degrees);

}  // namespace QuorKit
