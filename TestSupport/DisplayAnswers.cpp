#include "TestSupport/DisplayAnswers.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/X11/Connection.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

struct DisplayAnswers::State {
  std::unique_ptr<platform::x11::Connection> connection;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Clock::time_point asked;  // the round trip under way since
  Clock::duration longest{};
};

DisplayAnswers::DisplayAnswers() : state_(std::make_shared<State>()) {
  state_->connection = platform::x11::Connection::open();
  if (!state_->connection) throw std::runtime_error("DisplayAnswers: no X server");
  state_->asked = Clock::now();
  // Detached: a server that never answers again keeps it waiting past the test.
  std::thread([state = state_] {
    Display* d = state->connection->display();
    while (!state->stop) {
      XNoOp(d);
      XSync(d, False);
      std::lock_guard lock(state->mutex);
      const auto now = Clock::now();
      state->longest = std::max(state->longest, now - state->asked);
      state->asked = now;
    }
  }).detach();
}

DisplayAnswers::~DisplayAnswers() {
  state_->stop = true;
}

std::chrono::milliseconds DisplayAnswers::longestSilence() {
  std::lock_guard lock(state_->mutex);
  const auto longest = std::max(state_->longest, Clock::now() - state_->asked);
  state_->longest = {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

}  // namespace testsupport
