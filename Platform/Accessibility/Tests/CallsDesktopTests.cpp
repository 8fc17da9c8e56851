// The call engine against a real application on the accessibility bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

namespace {

namespace ax = platform::ax;
namespace detail = platform::ax::detail;

// A frozen application must not find the whole batch queued when it comes back: the batch stops
// sending at its first unanswered call, and what it never sent fails as unanswered at once.
TEST(Calls, ABatchToAFrozenApplicationStopsSendingAtItsFirstUnansweredCall) {
  constexpr std::size_t kCalls = 2000;
  auto app = testsupport::startSampleApp();
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateApplication(app.pid()), 0.5f),
            ax::kAXErrorSuccess);
  detail::Backend& backend = detail::Backend::shared();
  std::string bus;
  ASSERT_EQ(backend.transport.run([&] { return backend.applications.busForPid(app.pid(), &bus); }),
            ax::kAXErrorSuccess);
  ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
  const auto before = ax::backendStatistics().messagesSent;
  const auto replies = backend.transport.run([&] {
    return backend.transport.callAll(
        kCalls,
        [&](std::size_t) {
          return detail::propertyGet(bus, detail::kRootPath, "org.a11y.atspi.Accessible", "Name");
        },
        bus);
  });
  const auto sent = ax::backendStatistics().messagesSent - before;
  ::kill(app.pid(), SIGCONT);
  ASSERT_EQ(replies.size(), kCalls);
  for (const auto& reply : replies) EXPECT_EQ(reply.error, ax::kAXErrorCannotComplete);
  EXPECT_LE(sent, 300u) << "the window of 256 calls and an owner check, not the whole batch";
}

// An application that hung before Tavrel first reached it: setting its timeout only stores it,
// and once its first read is over, each read waits one timeout, not another one for the toolkit's
// name first.
TEST(Calls, AnApplicationHungBeforeItWasFirstReachedCostsOneTimeoutPerRead) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr auto kTimeout = 1500ms;
  auto app = testsupport::startSampleApp();
  ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{app.pid()};
  const auto element = ax::AXUIElementCreateApplication(app.pid());
  auto start = Clock::now();
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(element, 1.5f), ax::kAXErrorSuccess);
  EXPECT_LT(Clock::now() - start, kTimeout / 2) << "setting a timeout waited for the application";
  const auto children = ax::CFStringCreate("AXChildren");
  ax::CFTypeRef value;
  EXPECT_EQ(ax::AXUIElementCopyAttributeValue(element, children, &value),
            ax::kAXErrorCannotComplete);
  for (int read = 0; read < 2; ++read) {
    start = Clock::now();
    EXPECT_EQ(ax::AXUIElementCopyAttributeValue(element, children, &value),
              ax::kAXErrorCannotComplete);
    EXPECT_LT(Clock::now() - start, kTimeout * 5 / 3) << "read " << read;
  }
  // Resumed, it is read in full again.
  ::kill(app.pid(), SIGCONT);
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        return ax::AXUIElementCopyAttributeValue(element, children, &value) == ax::kAXErrorSuccess;
      },
      30s));
}

}  // namespace
