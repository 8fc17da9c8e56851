#include "TestSupport/DisplayAnswers.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
  std::condition_variable finished;
  bool done = false;  // under mutex: the thread let go of its connection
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
    // Closed here, while the test still runs: a connection closed after the program's statics
    // are gone would touch the list of open connections they held.
    state->connection.reset();
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->finished.notify_all();
  }).detach();
}

DisplayAnswers::~DisplayAnswers() {
  state_->stop = true;
  // A server that answers ends the last round trip at once; one that does not is left to it.
  std::unique_lock lock(state_->mutex);
  state_->finished.wait_for(lock, std::chrono::seconds(10), [&] { return state_->done; });
}

std::chrono::milliseconds DisplayAnswers::longestSilence() {
  std::lock_guard lock(state_->mutex);
  const auto longest = std::max(state_->longest, Clock::now() - state_->asked);
  state_->longest = {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

}  // namespace testsupport
