// The display's press turn between clients of the private desktop session's X server: a taker
// that finds it held, on a connection without an event loop, never leaves the server held.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "Platform/X11/Connection.h"
#include "Platform/X11/PressTurn.h"
#include "TestSupport/DisplayAnswers.h"
#include "TestSupport/WaitUntil.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a round trip may take on a loaded machine while nothing holds the server.
constexpr auto kAnswered = 2s;

// Another program's press holds the turn. A close of this process waits for it on the kept
// connection, which no event loop flushes: the X server answers every client throughout, the
// holder gives it back while the close looks, and the close takes it then.
TEST(PressTurn, ATakerThatWaitsForTheTurnLeavesTheServerToEveryClient) {
  testsupport::DisplayAnswers display;
  std::shared_ptr<Connection> holder = Connection::open();
  ASSERT_TRUE(holder);
  const Window holderWindow = makePressTurnOwner(*holder);
  ASSERT_TRUE(tryTakePressTurn(*holder, holderWindow));

  // One look that finds it held, on a connection that sends nothing afterwards.
  {
    auto quiet = Connection::open();
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(tryTakePressTurn(*quiet, makePressTurnOwner(*quiet)));
    EXPECT_LT(display.longestSilence(), kAnswered) << "a look at a held turn kept the server";
    // Still nothing sent on it: the server is anybody's.
    EXPECT_TRUE(
        testsupport::holdsFor([&] { return display.longestSilence() < kAnswered; }, kAnswered + 1s))
        << "the server stayed held after the look";
  }

  // What the look left was told above: from an answering server on.
  ASSERT_TRUE(testsupport::waitUntil([&] { return display.longestSilence() < kAnswered; }, 30s));

  // A waiting taker looks every kPressTurnRetry for as long as the holder keeps it.
  auto waited = testsupport::onItsOwn([] {
    KeptPressTurn turn;
    const auto asked = Clock::now();
    const bool got = turn.take(asked + 20s, nullptr);
    return std::pair{got, Clock::now()};
  });
  EXPECT_TRUE(
      testsupport::holdsFor([&] { return display.longestSilence() < kAnswered; }, kAnswered + 1s))
      << "the server stayed held while a taker waited";
  // The holder's own requests are served meanwhile: it gives the turn back.
  auto gaveBack = testsupport::onItsOwn([holder, holderWindow] {
    giveBackPressTurn(*holder, holderWindow);
    XSync(holder->display(), False);
    return Clock::now();
  });
  ASSERT_EQ(gaveBack.wait_for(10s), std::future_status::ready) << "the holder was not served";
  const auto givenBackAt = gaveBack.get();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready) << "the taker still waits";
  const auto [got, at] = waited.get();
  EXPECT_TRUE(got);
  EXPECT_LT(at - givenBackAt, 2s);
  EXPECT_LT(display.longestSilence(), kAnswered);
}

}  // namespace
}  // namespace platform::x11
