#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorKitPrivate/PermissionsKit/Permission.h"

class QSystemTrayIcon;
class QWidget;

namespace QuorKitPrivate {

enum class OnboardingResult {
  alreadyOnboarded,              // nothing was shown
  didCompleteInitialOnboarding,  // the window ran and the user completed it
  userQuit,                      // the user chose Quit; the application has been asked to quit
};

// The "Welcome to <name>" window, shown modally until the user completes it (Done is refused
// while a required permission is missing) or quits. Main thread only.
struct OnboardingController {
  // `customView` makes the application's own section (it may return null for none); the widget
  // it returns belongs to the window. `statusItem` may be null (no menu-bar extra toggle).
  static OnboardingResult show(const std::vector<Permission>& permissions,
                               QSystemTrayIcon* statusItem, const std::string& analyticsAppID,
                               const std::function<QWidget*()>& customView, int width, int height);
};

}  // namespace QuorKitPrivate
