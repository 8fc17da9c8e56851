#pragma once

// Whether the person's typing has paused, for work that must not start while keys may still be on
// their way to a window: the keyboard is in no window of this process and no input came for
// handoff::kTypingPause. Without a display it has paused; without the server's idle time only the
// focus tells. Read on the kept connection (KeptConnection.h).

namespace platform::x11 {

bool typingPaused();

}  // namespace platform::x11
