#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"

class QWidget;

namespace QuorKit {

// Modal responses: OK 1, cancel 0, and the codes of a stopped or aborted modal run.
using NSModalResponse = std::int64_t;
inline constexpr NSModalResponse NSModalResponseOK = 1;
inline constexpr NSModalResponse NSModalResponseCancel = 0;
inline constexpr NSModalResponse NSModalResponseStop = -1000;

// Light or dark, as the desktop prefers it.
struct NSAppearance {
  enum class Name { aqua, darkAqua };
  Name name = Name::aqua;
  bool isDark() const { return name == Name::darkAqua; }
  friend bool operator==(const NSAppearance&, const NSAppearance&) = default;
};

// The application object: quitting, activation, modal runs, the activation policy, the event
// being handled and the appearance. Main thread only.
//
// Appearance: the freedesktop portal's org.freedesktop.appearance color-scheme (1 dark, 2 light)
// once the portal has answered with a preference (DesktopAppearancePortal, which never waits for
// it), otherwise the application palette's lightness.
// The activation policy has no effect on X11 (there is no Dock); it is kept for those who read it.
// Activating the application brings forward the window last presented (presentOwnWindow), once
// the command that asked for it has run; a modal run presents its window.
struct NSApplicationClient {
  std::function<void(std::optional<std::any>)> terminate;
  std::function<void()> activate;
  std::function<void(bool)> activateIgnoringOtherApps;
  std::function<void(NSRunningApplicationPtr)> yieldActivationTo;
  std::function<void(std::string)> yieldActivationToApplicationWithBundleIdentifier;
  std::function<NSModalResponse(QWidget*)> runModal;
  std::function<void()> stopModal;
  std::function<NSApplicationActivationPolicy()> activationPolicy;
  std::function<bool(NSApplicationActivationPolicy)> setActivationPolicy;
  // The input event being handled, copied (a Qt event does not outlive its delivery).
  std::function<std::optional<NSEventValue>()> currentEvent;
  std::function<NSAppearance()> currentAppearance;
  std::function<platform::AsyncStream<std::monostate>()> currentAppearanceObservation;
  // Resumes once the interface has handled every input event the window system sent it before
  // the call (EarlierInput.h): for input read elsewhere (the hot key) that must act after it.
  std::function<platform::Task<void>()> earlierInputHandled;

  NSApplicationClient();  // the unimplemented value
  static NSApplicationClient liveValue();
  static NSApplicationClient testValue() { return NSApplicationClient{}; }
  static NSApplicationClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsApplicationClient";
};

}  // namespace QuorKit
