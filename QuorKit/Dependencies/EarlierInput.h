#pragma once

#include <functional>

namespace QuorKit {

// Runs `then` on the main thread once the interface has handled every input event the window
// system sent it before this call: a key read on another connection (the hot-key grabber's) may
// come after keys still on their way through Qt, and what it does must come after them too. On
// X11 a mark sent through Qt's connection to a window of its own comes back behind what the
// server sent before; `then` runs once Qt has read it and no input read before it is still being
// handled (InputBeingHandled). Elsewhere, on the next turn of the event loop. Main thread only;
// the marks come back in order.
void whenEarlierInputHandled(std::function<void()> then);

// An input event Qt has read and will hand to a window only later (Qt's accessibility bridge
// holds each key while the registry looks at it): from its reading until it has been acted on,
// whenEarlierInputHandled waits for it. Main thread only.
class InputBeingHandled final {
 public:
  InputBeingHandled();
  ~InputBeingHandled();
  InputBeingHandled(const InputBeingHandled&) = delete;
  InputBeingHandled& operator=(const InputBeingHandled&) = delete;
};

}  // namespace QuorKit
