#pragma once

// Whether the person's typing has paused, for work that must not start while keys may still be on
// their way to a window: the keyboard is in no window of this process and no input came for
// handoff::kTypingPause. Without a display it has paused; without the server's idle time only the
// focus tells. Any thread; its own connection, kept for the run.

namespace platform::x11 {

bool typingPaused();
// Opens that connection ahead of the first ask: opened during a press, while another client holds
// the server, XOpenDisplay would wait for it, and the press for the ask.
void prepareTypingPause();

}  // namespace platform::x11
