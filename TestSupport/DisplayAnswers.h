#pragma once
// Whether the X server goes on answering its clients: a client of its own asks for a round trip
// over and over on a thread of its own, so that a server held by another client (a server grab
// left in place) shows as a growing silence, not as a test that hangs.

#include <chrono>
#include <memory>

namespace testsupport {

class DisplayAnswers final {
 public:
  // Starts asking at once; throws std::runtime_error without a display.
  DisplayAnswers();
  // Stops asking, and waits up to 10 s for the round trip under way to end and the connection to
  // close; one still waiting then is left to end by itself.
  ~DisplayAnswers();
  DisplayAnswers(const DisplayAnswers&) = delete;
  DisplayAnswers& operator=(const DisplayAnswers&) = delete;

  // The longest the server took to answer one round trip since the start or the last call, the
  // one still waiting counted up to now.
  std::chrono::milliseconds longestSilence();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
