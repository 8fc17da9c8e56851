/*
 * Turns a constant answer into a stream that ticks at a fixed interval. Calling events starts poll
 * as a task on the background executor, and poll sleeps, yields and repeats until it is cancelled.
 * The same query function backs isEnabled, so both ways of asking agree.
 */
#include "QuorKit/Dependencies/SecureEventInputClient.h"

#include <chrono>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"

namespace QuorKit {

namespace {

bool secureInputEnabled() {
  return false;
}

// The parameters are taken by value so that the coroutine frame owns them; references could dangle
// once the caller has returned.
platform::Task<void> poll(std::shared_ptr<platform::Clock> clock,
                          platform::Clock::Duration interval,
                          platform::AsyncStream<bool>::Continuation out) {
  while (!platform::isCancelled()) {
    try {
      co_await clock->sleep(interval);
    } catch (const platform::CancellationError&) {
      // A cut-short wait is no error: one more query follows, and its value goes nowhere.
    }
    out.yield(secureInputEnabled());
  }
}

}  // namespace

SecureEventInputClient SecureEventInputClient::liveValue() {
  SecureEventInputClient client;
  client.events = [](double interval) {
    // The clock is looked up at each events call, not when the client is made.
    auto clock = platform::dependency<platform::ContinuousClockKey>();
    const auto duration = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(interval));
    return platform::streamFromTask<platform::AsyncStream<bool>>(
        platform::backgroundExecutor(),
        [clock, duration](platform::AsyncStream<bool>::Continuation out) {
          return poll(clock, duration, out);
        });
  };
  client.isEnabled = secureInputEnabled;
  return client;
}

}  // namespace QuorKit
