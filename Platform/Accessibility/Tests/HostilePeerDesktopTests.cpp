// The call engine against an application that misbehaves on its own socket
// (TestSupport/HostileApp): it must neither stall the engine nor keep it busy.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/CoreFoundation.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

namespace {

namespace ax = platform::ax;
namespace detail = platform::ax::detail;
using namespace std::chrono_literals;

// Not waited for on the desktop: libatspi, which the harness's wait uses, opens the
// application's socket as well, without a bound. readMenuBar waits for it through the engine.
testsupport::AppProcess startHostileApp(const std::vector<std::string>& arguments) {
  const char* program = std::getenv("TAVREL_HOSTILE_APP");
  if (!program) throw std::runtime_error("TAVREL_HOSTILE_APP is not set");
  testsupport::LaunchOptions options;
  options.appearTimeout = 0ms;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::startApplication("hostile-app", argv, options);
}

// The menu bar as the engine finds it once the application is on the desktop (AXMenuBar), and the
// titles of its entries.
struct MenuBarRead {
  ax::AXError error = ax::kAXErrorSuccess;
  std::vector<std::string> titles;
};
MenuBarRead readMenuBar(pid_t pid) {
  detail::Backend& backend = detail::Backend::shared();
  testsupport::waitUntil(
      [&] {
        std::string bus;
        return backend.transport.run([&] { return backend.applications.busForPid(pid, &bus); }) ==
               ax::kAXErrorSuccess;
      },
      30s, 100ms);
  MenuBarRead out;
  ax::CFTypeRef value;
  out.error = ax::AXUIElementCopyAttributeValue(ax::AXUIElementCreateApplication(pid),
                                                ax::CFStringCreate("AXMenuBar"), &value);
  if (out.error != ax::kAXErrorSuccess) return out;
  auto bar = std::dynamic_pointer_cast<const ax::UIElementObject>(value);
  ax::CFTypeRef entries;
  if (!bar || ax::AXUIElementCopyAttributeValue(bar, ax::CFStringCreate("AXChildren"), &entries) !=
                  ax::kAXErrorSuccess)
    return out;
  for (const auto& entry : std::dynamic_pointer_cast<const ax::ArrayObject>(entries)->items()) {
    ax::CFTypeRef title;
    auto element = std::dynamic_pointer_cast<const ax::UIElementObject>(entry);
    if (ax::AXUIElementCopyAttributeValue(element, ax::CFStringCreate("AXTitle"), &title) ==
        ax::kAXErrorSuccess)
      out.titles.push_back(std::dynamic_pointer_cast<const ax::StringObject>(title)->value());
  }
  return out;
}

// readMenuBar on a thread of its own, given up on after `deadline`: then the application is
// stopped, which ends whatever the engine waited for, before the test fails.
std::optional<MenuBarRead> readMenuBarWithin(testsupport::AppProcess& app,
                                             std::chrono::milliseconds deadline) {
  std::atomic<bool> done = false;
  MenuBarRead read;
  std::thread reader([&] {
    read = readMenuBar(app.pid());
    done = true;
  });
  const bool inTime = testsupport::waitUntil([&] { return done.load(); }, deadline);
  if (!inTime) app.stop();
  reader.join();
  if (!inTime) return std::nullopt;
  return read;
}

std::vector<std::string> peerConnections(const testsupport::AppProcess& app) {
  std::vector<std::string> lines;
  std::ifstream file(app.home() / "home" / "peer-connections");
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), 1.0f),
              ax::kAXErrorSuccess);
  }
  void TearDown() override {
    ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), 0.0f);
  }
};

// A socket whose listen backlog is full never accepts: the engine gives it up within the
// messaging timeout and reads the application through the bus instead.
TEST_F(HostilePeer, ASocketThatNeverAcceptsIsGivenUpForTheBus) {
  auto app = startHostileApp({"--full-backlog"});
  const auto read = readMenuBarWithin(app, 40s);
  ASSERT_TRUE(read) << "the read waited for the socket without a bound";
  EXPECT_EQ(read->error, ax::kAXErrorSuccess);
  EXPECT_EQ(read->titles, std::vector<std::string>{"File"});
}

// A socket that floods events is read as any other, and closed once no read needs it: an open
// one would cost a wake-up for every event for as long as the application runs.
TEST_F(HostilePeer, AFloodingSocketIsClosedOnceNoReadNeedsIt) {
  auto app = startHostileApp({"--flood"});
  const auto read = readMenuBarWithin(app, 40s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->error, ax::kAXErrorSuccess);
  EXPECT_EQ(read->titles, std::vector<std::string>{"File"});
  ASSERT_EQ(peerConnections(app), std::vector<std::string>{"opened"})
      << "the read took the socket, which stays open while it is used";
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        return peerConnections(app) == std::vector<std::string>{"opened", "closed"};
      },
      15s))
      << "the socket is still open";
}

// An answer larger than any real one (a menu read of 50,000 GTK items gets 100 KB at most) is
// refused as it arrives rather than read into memory whole, and the socket with it: the bus
// answers instead.
TEST_F(HostilePeer, AnAnswerLargerThanAnyRealOneIsRefused) {
  // Making 40 MB takes the application itself longer than a second under a sanitizer and load;
  // what is tested is the refusal, not the wait.
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), 20.0f),
            ax::kAXErrorSuccess);
  auto app = startHostileApp({"--oversized"});
  std::optional<detail::NodeInfo> root;
  std::thread reader([&] {
    readMenuBar(app.pid());  // waits for the application and takes its socket
    detail::Backend& backend = detail::Backend::shared();
    root = backend.transport.run([&] {
      std::string bus;
      backend.applications.busForPid(app.pid(), &bus);
      return backend.reads.fetch({{bus, detail::kRootPath}}, detail::kFieldName).front();
    });
  });
  reader.join();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->error, ax::kAXErrorSuccess);
  EXPECT_EQ(root->name.substr(0, 100), "hostile");
}

// Answers that come, but slower than the messaging timeout allows for a whole window's worth, are
// a busy application, not one without a menu bar; answers of the wrong type are not an empty menu
// bar either.
TEST_F(HostilePeer, SlowOrUnreadableAnswersAreNotAMissingMenuBar) {
  const struct {
    std::vector<std::string> arguments;
    ax::AXError error;
  } cases[] = {
      {{"--trickle", "--delay-ms", "400"}, ax::kAXErrorCannotComplete},
      {{"--unreadable"}, ax::kAXErrorFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    auto app = startHostileApp(c.arguments);
    const auto read = readMenuBarWithin(app, 40s);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->error, c.error);
  }
}

}  // namespace
