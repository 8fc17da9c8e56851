// The engine while applications come and go, with the threads the program has: several readers,
// observers on every application, a main thread the reads come back to, and a thread that
// iterates the default GLib main context as the Qt main loop does. Batches of GTK and Qt
// applications start and are killed at once. Every read ends with the menus or a clean error, and
// nothing of the accessibility connection runs on the thread that iterates the default context (run
// under ThreadSanitizer too).

#include <gtest/gtest.h>
#include <signal.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Tests/MainThread.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/RunLoop.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {
namespace {

namespace ax = platform::ax;
namespace ts = testsupport;
using namespace std::chrono_literals;

// clang-format off
constexpr int  kRounds        = 8;
constexpr int  kReaders       = 3;
constexpr auto kAppearTimeout = 30s;
// clang-format on

// Iterates the default main context until destroyed, as QEventDispatcherGlib does.
class DefaultContextLoop final {
 public:
  // The context (and its wake-up descriptor) is made here, before the thread that iterates it.
  DefaultContextLoop()
      : context_(g_main_context_default()), thread_([this] {
          while (!stop_) g_main_context_iteration(context_, TRUE);
        }) {}
  ~DefaultContextLoop() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }

 private:
  GMainContext* context_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The applications of the current batch, shared with the readers.
class Batch final {
 public:
  void set(std::vector<pid_t> pids) {
    std::lock_guard lock(mutex_);
    pids_ = std::move(pids);
  }
  std::optional<pid_t> any(std::mt19937& random) {
    std::lock_guard lock(mutex_);
    if (pids_.empty()) return std::nullopt;
    return pids_[random() % pids_.size()];
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> pids_;
};

std::atomic<int> gEvents{0};
void countEvent(ax::AXObserverRef, ax::AXUIElementRef, ax::CFStringRef, void*) {
  ++gEvents;
}

// Follows focus and title changes of one application, as the application watcher does.
ax::AXObserverRef observe(pid_t pid) {
  ax::AXObserverRef observer;
  if (ax::AXObserverCreate(pid, countEvent, &observer) != ax::kAXErrorSuccess) return nullptr;
  const auto app = ax::AXUIElementCreateApplication(pid);
  for (const char* name : {"AXFocusedUIElementChanged", "AXTitleChanged", "AXCreated"})
    ax::AXObserverAddNotification(observer, app, ax::CFStringCreate(name), nullptr);
  ax::CFRunLoopAddSource(ax::RunLoop::background(), ax::AXObserverGetRunLoopSource(observer),
                         "kCFRunLoopDefaultMode");
  return observer;
}

// Waits through the accessibility layer (never libatspi in this process, whose connection the
// default-context thread would dispatch) until the application's menu bar can be read.
bool waitForMenuBar(pid_t pid) {
  const auto app = ax::AXUIElementCreateApplication(pid);
  return ts::waitUntil(
      [&] {
        ax::CFTypeRef bar;
        return ax::AXUIElementCopyAttributeValue(app, ax::CFStringCreate("AXMenuBar"), &bar) ==
               ax::kAXErrorSuccess;
      },
      kAppearTimeout, 50ms);
}

TEST(MenuBarStress, ReadsStayCleanWhileApplicationsStartAndAreKilledTogether) {
  platform::setDependencyContext(platform::DependencyContext::live);
  DefaultContextLoop qtLikeMainLoop;
  MainThread mainThread;  // outlives the readers, which are joined first
  auto service =
      MenuBarService::make(std::make_shared<Ulmora::AXClientLive>(), {.menuBarRetryTimeout = 5s});
  Batch batch;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, cleanErrors{0};
  std::vector<std::string> unexpected;
  std::mutex unexpectedMutex;
  std::vector<std::thread> readers;
  // Stopped and joined however the body ends (a failed assertion or a throw returns early).
  struct JoinReaders {
    std::atomic<bool>& stop;
    std::vector<std::thread>& readers;
    ~JoinReaders() {
      stop = true;
      for (auto& reader : readers)
        if (reader.joinable()) reader.join();
    }
  } joinReaders{stop, readers};
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(r));
      while (!stop) {
        std::optional<pid_t> pid;
        if (!ts::waitUntil([&] { return stop || (pid = batch.any(random)); }, kAppearTimeout) ||
            !pid)
          continue;
        try {
          platform::blockingWait(service->getMenuBar({*pid, "", "", {}}));
          ++reads;
        } catch (const MenuBarError&) {
          ++cleanErrors;  // the application went away while it was read
        } catch (const UnreachableAppError&) {
          ++cleanErrors;
        } catch (const std::exception& e) {
          std::lock_guard lock(unexpectedMutex);
          unexpected.push_back(e.what());
        }
      }
    });

  ts::LaunchOptions now;
  now.appearTimeout = 0ms;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<ts::AppProcess> apps;
    apps.push_back(ts::startMousepad(now));
    apps.push_back(ts::startSampleApp(now));
    apps.push_back(ts::startMousepad(now));
    apps.push_back(ts::startSampleAppQt5(now));
    std::vector<pid_t> pids;
    std::vector<ax::AXObserverRef> observers;
    for (auto& app : apps) {
      ASSERT_TRUE(waitForMenuBar(app.pid())) << app.name();
      pids.push_back(app.pid());
      observers.push_back(observe(app.pid()));
    }
    batch.set(pids);
    const int before = reads;
    ts::waitUntil([&] { return reads - before >= kReaders; }, kAppearTimeout);
    for (auto& app : apps) ::kill(app.pid(), SIGKILL);
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  readers.clear();

  EXPECT_GT(reads.load(), kRounds);
  EXPECT_EQ(unexpected, std::vector<std::string>{});
}

}  // namespace
}  // namespace MenuBarService
