// The call engine against an application that misbehaves on its own socket
// (TestSupport/HostileApp): it must neither stall the engine nor keep it busy.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "TestSupport/Sanitizers.h"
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
void waitForBus(pid_t pid) {
  detail::Backend& backend = detail::Backend::shared();
  testsupport::waitUntil(
      [&] {
        std::string bus;
        return backend.transport.run([&] { return backend.applications.busForPid(pid, &bus); }) ==
               ax::kAXErrorSuccess;
      },
      30s, 100ms);
}
MenuBarRead readMenuBar(pid_t pid) {
  waitForBus(pid);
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

// Calls the application until a call goes over its own socket, which is opened in the background
// while the bus answers, then reads its menu bar: the read starts with the socket open.
MenuBarRead readMenuBarOverSocket(pid_t pid) {
  waitForBus(pid);
  detail::Backend& backend = detail::Backend::shared();
  testsupport::waitUntil(
      [&] {
        const auto before = ax::backendStatistics().peerMessagesSent;
        backend.transport.run([&] {
          std::string bus;
          backend.applications.busForPid(pid, &bus);
          backend.reads.fetch({{bus, detail::kRootPath}}, detail::kFieldRole);
        });
        return ax::backendStatistics().peerMessagesSent > before;
      },
      30s, 50ms);
  ax::invalidateCaches(pid);
  return readMenuBar(pid);
}

// readMenuBar on a thread of its own, given up on after `deadline`: then the application is
// stopped, which ends whatever the engine waited for, before the test fails.
std::optional<MenuBarRead> readMenuBarWithin(testsupport::AppProcess& app,
                                             std::chrono::milliseconds deadline,
                                             MenuBarRead (*reading)(pid_t) = readMenuBar) {
  std::atomic<bool> done = false;
  MenuBarRead read;
  std::thread reader([&] {
    read = reading(app.pid());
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

// A figure of this process's /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
std::size_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(field.size()));
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// What reading the application that answers with 31 MiB may add to this process's peak resident
// memory: the answers one read may take (64 MiB) and what libdbus reads ahead of them.
constexpr std::size_t kPeakBoundKiB = 384 * 1024;

constexpr bool kOwnAllocator = testsupport::kSanitizerAllocator;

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

// Applications whose sockets never accept hold up no other application's read: their connects
// are never waited for on the thread that serves every application, and they are read over the
// bus meanwhile. Before, each held that thread for a messaging timeout, one after another.
TEST_F(HostilePeer, SocketsThatNeverAcceptHoldUpNoOtherRead) {
  constexpr float kTimeoutSeconds = 5;
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), kTimeoutSeconds),
            ax::kAXErrorSuccess);
  std::vector<testsupport::AppProcess> hostile;
  for (int i = 0; i < 20; ++i) hostile.push_back(startHostileApp({"--full-backlog"}));
  testsupport::LaunchOptions options;
  options.appearTimeout = 0ms;  // waited for through the engine: libatspi would open the sockets
  auto sample = testsupport::startSampleAppGtk(options);
  waitForBus(sample.pid());

  std::vector<MenuBarRead> reads(hostile.size());
  std::atomic<std::size_t> done = 0;
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    readers.emplace_back([&, i] {
      reads[i] = readMenuBar(hostile[i].pid());
      ++done;
    });
  }
  // A hostile application has handed out its socket, whose connect waits for good: the engine
  // is opening it now, and the others' as their reads come. (Not asserted: the threads above
  // are joined below.)
  testsupport::waitUntil(
      [&] {
        return std::any_of(hostile.begin(), hostile.end(), [](const auto& app) {
          return std::filesystem::exists(app.home() / "home" / "address-asks");
        });
      },
      30s);
  // Within one messaging timeout: behind even one connect it would take longer.
  const auto read = readMenuBarWithin(
      sample, std::chrono::milliseconds(static_cast<int>(kTimeoutSeconds * 1000)));
  const bool allRead = testsupport::waitUntil([&] { return done == hostile.size(); }, 60s);
  if (!allRead)
    for (auto& app : hostile) app.stop();  // ends whatever the engine still waits for
  for (auto& reader : readers) reader.join();
  ASSERT_TRUE(read) << "the read waited for the sockets of other applications";
  EXPECT_EQ(read->error, ax::kAXErrorSuccess);
  EXPECT_FALSE(read->titles.empty());
  ASSERT_TRUE(allRead);
  for (const MenuBarRead& hostileRead : reads) {
    EXPECT_EQ(hostileRead.error, ax::kAXErrorSuccess);
    EXPECT_EQ(hostileRead.titles, std::vector<std::string>{"File"}) << "read over the bus";
  }
}

// A socket closed for being idle is asked for again at the next call: when the application has
// stopped meanwhile, that ask is the one messaging timeout the call waits (not one for the ask and
// another for the call), and once it answers again its socket is used again, not the bus for
// good.
TEST_F(HostilePeer, AStopAfterTheSocketWentIdleCostsOneTimeoutAndTheSocketComesBack) {
  constexpr auto kTimeout = 3s;
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), 3.0f),
            ax::kAXErrorSuccess);
  auto app = startHostileApp({});
  const auto first = readMenuBarWithin(app, 40s);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->error, ax::kAXErrorSuccess);
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        return peerConnections(app) == std::vector<std::string>{"opened", "closed"};
      },
      15s))
      << "the socket was opened and closed once idle";

  ::kill(app.pid(), SIGSTOP);
  ax::invalidateCaches(app.pid());
  const auto started = std::chrono::steady_clock::now();
  const auto stopped = readMenuBarWithin(app, 40s);
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(app.pid(), SIGCONT);
  std::printf(
      "the read of the stopped application failed after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->error, ax::kAXErrorCannotComplete);
  // Two timeouts one after the other cannot take less than twice the timeout.
  EXPECT_LT(took, 2 * kTimeout) << "the call waited once for the socket and once more itself";

  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        ax::invalidateCaches(app.pid());
        const auto before = ax::backendStatistics().peerMessagesSent;
        const auto read = readMenuBar(app.pid());
        return read.error == ax::kAXErrorSuccess &&
               ax::backendStatistics().peerMessagesSent > before;
      },
      20s, 200ms))
      << "reads took the bus for good";
}

// A socket that floods events is read as any other, and closed once no read needs it: an open
// one would cost a wake-up for every event for as long as the application runs.
TEST_F(HostilePeer, AFloodingSocketIsClosedOnceNoReadNeedsIt) {
  auto app = startHostileApp({"--flood"});
  const auto read = readMenuBarWithin(app, 40s);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->error, ax::kAXErrorSuccess);
  EXPECT_EQ(read->titles, std::vector<std::string>{"File"});
  ASSERT_TRUE(testsupport::waitUntil([&] { return !peerConnections(app).empty(); }, 15s))
      << "the read opened the socket";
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
  readMenuBar(app.pid());  // waits for the application and asks for its socket
  detail::Backend& backend = detail::Backend::shared();
  auto rootName = [&] {
    return backend.transport.run([&] {
      std::string bus;
      backend.applications.busForPid(app.pid(), &bus);
      return backend.reads.fetch({{bus, detail::kRootPath}}, detail::kFieldName).front();
    });
  };
  // The calls on the socket when it closes are asked again over the bus, which answers from then
  // on.
  EXPECT_TRUE(testsupport::waitUntil(
      [&] {
        return peerConnections(app) == std::vector<std::string>{"opened", "closed"};
      },
      30s, [&] { rootName(); }))
      << "the socket was opened and closed";
  const detail::NodeInfo root = rootName();
  EXPECT_EQ(root.error, ax::kAXErrorSuccess);
  EXPECT_EQ(root.name.substr(0, 100), "hostile");
}

// An application that answers every property with 31 MiB (under the limit of one message, and
// 300 times the largest real answer) costs one read what the read may take (64 MiB), however many
// calls it makes: the answers past that are refused, the fields unreadable. Unbounded, this read
// of 15 descriptions would hold them all, over 450 MiB.
TEST_F(HostilePeer, AnswersJustUnderTheMessageLimitCostAReadABoundedAmountOfMemory) {
  // Making and relaying 31 MiB takes longer than a second under a sanitizer and load, and the
  // calls of a read share their timeout: 15 of them, sent at once, are answered one after another
  // (about 6 s on a quiet machine under the sanitizer; 35 took past 30 s beside the other tests).
  ASSERT_EQ(ax::AXUIElementSetMessagingTimeout(ax::AXUIElementCreateSystemWide(), 60.0f),
            ax::kAXErrorSuccess);
  auto app = startHostileApp({"--near-limit", "--items", "10"});
  waitForBus(app.pid());
  detail::Backend& backend = detail::Backend::shared();
  std::vector<std::string> paths{detail::kRootPath, "/hostile/window", "/hostile/bar",
                                 "/hostile/file", "/hostile/quit"};
  for (int i = 1; i <= 10; ++i) paths.push_back("/hostile/item" + std::to_string(i));

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::size_t baseline = statusKiB("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const auto nodes = backend.transport.run([&] {
    std::string bus;
    backend.applications.busForPid(app.pid(), &bus);
    std::vector<detail::ObjectPath> refs;
    for (const auto& path : paths) refs.push_back({bus, path});
    return backend.reads.fetch(refs, detail::kFieldDescription);
  });
  const std::size_t peak = statusKiB("VmHWM:");
  std::printf(
      "peak resident memory: %zu MiB before the read, %zu MiB during it; the read took %lld ms\n",
      baseline / 1024, peak / 1024,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()));
  const auto taken = std::count_if(nodes.begin(), nodes.end(), [](const detail::NodeInfo& node) {
    return node.error == ax::kAXErrorSuccess && node.description.size() > 1024 * 1024;
  });
  const auto unreadable = std::count_if(nodes.begin(), nodes.end(), [](const auto& node) {
    return node.error == ax::kAXErrorFailure;
  });
  // A machine too loaded to relay even the first 31 MiB within the timeout says nothing here.
  const auto unanswered = std::count_if(nodes.begin(), nodes.end(), [](const auto& node) {
    return node.error == ax::kAXErrorCannotComplete;
  });
  if (unanswered == static_cast<long>(nodes.size()))
    GTEST_SKIP() << "no answer came within the timeout";
  EXPECT_LE(taken, 2) << "more answers were taken than one read may hold";
  EXPECT_EQ(taken + unreadable + unanswered, static_cast<long>(nodes.size()));
  if (!kOwnAllocator) {
    EXPECT_LT(peak - baseline, kPeakBoundKiB);
  }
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
    const auto read = readMenuBarWithin(app, 40s, readMenuBarOverSocket);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->error, c.error);
  }
}

}  // namespace
