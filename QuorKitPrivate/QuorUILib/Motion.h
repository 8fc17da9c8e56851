#pragma once

namespace QuorKitPrivate {

// Whether the desktop asks for reduced motion, read through the workspace client each time (its
// live value follows the desktop's animation setting).
bool shouldReduceMotion();
// `milliseconds`, or 0 while motion is reduced: animations then jump to their end at once.
int animationDuration(int milliseconds);

}  // namespace QuorKitPrivate
