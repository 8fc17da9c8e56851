#pragma once

// Why a running application is not on the AT-SPI desktop, told from what its process shows in
// /proc: which toolkit it loaded and which of the toolkit's accessibility switches its
// environment sets. The application element of such a process answers kAXErrorNotImplemented
// (a process that does not support the accessibility interface) once it has had time to
// register; callers turn that into this diagnosis rather than into "busy".

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ax {

// A process younger than this that is not on the desktop may still be registering: its
// application element answers kAXErrorCannotComplete, so that callers retry, until then.
inline constexpr std::chrono::milliseconds kRegistrationGrace{3000};

enum class ProcessToolkit { unknown, gtk3, gtk4, qt5, qt6, chromium };

struct AccessibilityFacts {
  ProcessToolkit toolkit = ProcessToolkit::unknown;
  std::optional<std::string> noAtBridge;  // NO_AT_BRIDGE (GTK 3, and GTK 2 / Electron)
  std::optional<std::string> gtkA11y;     // GTK_A11Y (GTK 4)
  std::optional<std::string> qtAlwaysOn;  // QT_LINUX_ACCESSIBILITY_ALWAYS_ON

  friend bool operator==(const AccessibilityFacts&, const AccessibilityFacts&) = default;
};

// The facts from the text of /proc/<pid>/maps and /proc/<pid>/environ (NUL-separated).
AccessibilityFacts accessibilityFactsFrom(std::string_view maps, std::string_view environment);
// The facts of a running process; unknown toolkit and no variables when /proc cannot be read.
AccessibilityFacts accessibilityFactsOf(pid_t pid);

// One paragraph for the user: the application is not on the accessibility bus, the likely
// reason, and the switch that turns its toolkit's accessibility on.
std::string notOnAccessibilityBusMessage(const AccessibilityFacts& facts);
std::string notOnAccessibilityBusMessage(pid_t pid);

// What keeps a press of an application's menu item from going through, seen on the desktop: the
// application's process is gone (it quit, or died), the
// application stopped answering (its last accessibility call went unanswered in time: asked of
// the backend, never of the application), a modal dialog of the application (its menus take no
// input meanwhile), or another program that holds the keyboard (a menu opened from the keyboard
// needs it). The first and the last are asked only with `askKeyboard` (after a press failed):
// asking for the keyboard takes it for a moment, and an application that stopped with a menu
// open holds it itself.
enum class PressObstacle { none, notAnswering, modalDialog, keyboardHeld, quit };
PressObstacle pressObstacleOf(pid_t pid, bool askKeyboard);

}  // namespace platform::ax
