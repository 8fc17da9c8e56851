#include "Platform/X11/TypingPause.h"

#include <unistd.h>

#include "Platform/X11/Ewmh.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/KeptConnection.h"
#include "Platform/X11/Keyboard.h"

namespace platform::x11 {

bool typingPaused() {
  const auto c = keptConnection();
  if (!c) return true;
  // The idle time first: one request, where the focus takes several.
  if (const auto idle = timeSinceLastInput(*c); idle && *idle < handoff::kTypingPause) return false;
  return keyboardFocusPid(*c) != getpid();
}

}  // namespace platform::x11
