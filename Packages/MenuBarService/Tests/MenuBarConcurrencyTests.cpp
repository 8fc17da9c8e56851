// Cancellation and overlapping fetches: the cache always belongs to the newest fetch that
// completed, and a cancelled one leaves it alone.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Tests/MockMenuBar.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "TestSupport/WaitUntil.h"

namespace MenuBarService {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// request(), cachedMenuBar() and the tests' own calls share this pid, so a fetch, an invalidation
// and a look at the cache all concern one application.
constexpr pid_t kPid = 99;

std::vector<Item> menus() {
  return {
      menu("File", {item("New", {{"AXEnabled", boolean(true)}}), menu("Recent", {item("a.txt")})}),
      menu("Edit", {item("Undo")})};
}

// Records, after each client operation, whether the caller was back on the main executor.
platform::Task<void> clientRoundTrip(MenuBarServiceClient client,
                                     MenuBarServiceFetchRequest request, platform::Executor* main,
                                     std::vector<bool>* onMain) {
  // Named paths: g++ 12 cannot copy a braced list into a coroutine call's frame.
  const IndexPath present{0, 0, 0};
  // The menu bar holds two menus, at 0 and 1, so index 7 matches nothing and the click has to
  // fail.
  const IndexPath missing{0, 7};
  // The fetch goes first because the clicks look their paths up in the cache it fills.
  co_await client.getMenuBar(request);
  onMain->push_back(platform::currentExecutor() == main);
  co_await client.click(request.pid, present, platform::SharedPressSession::none());
  onMain->push_back(platform::currentExecutor() == main);
  try {
    co_await client.click(request.pid, missing, platform::SharedPressSession::none());
  } catch (const MenuBarError&) {
    // Recorded only when the click throws. If it wrongly succeeded, the vector would hold two
    // entries and the test's comparison with three would fail.
    onMain->push_back(platform::currentExecutor() == main);
  }
}

// The main executor is a queue that the test thread drains, as in the application.
class EngineConcurrency : public ::testing::Test {
 protected:
  void SetUp() override { platform::setMainExecutor(&main_); }
  void TearDown() override {
    // The condition holds at once, so this only runs what is still queued, while main_ is still
    // the registered main executor.
    drainUntil([] { return true; });
    platform::setMainExecutor(nullptr);
  }

  template <class T>
  platform::TaskHandle<T> start(platform::Task<T> task) {
    platform::TaskHandle<T> handle;
    // The spawn happens inside the dependency scope so that the task sees the test clock. No test
    // here advances that clock, so a sleeping task wakes only when it is cancelled.
    platform::withDependencies(
        [this](platform::DependencyValues& v) { v.set<platform::ContinuousClockKey>(clock_); },
        [&] { handle = platform::spawn(std::move(task), platform::backgroundExecutor()); });
    return handle;
  }

  // Fetches need main to finish, so main_ is drained between checks; merely blocking on the handle
  // would hang. A timeout ends only this helper, since ASSERT_TRUE returns from the function it
  // stands in, and the calling test runs on.
  void drainUntil(const std::function<bool()>& done) {
    testsupport::waitUntil(
        done, 10s, [this] { main_.runUntilIdle(); }, 1ms);
    main_.runUntilIdle();
    ASSERT_TRUE(done()) << "timed out";
  }
  template <class T>
  void finish(const platform::TaskHandle<T>& handle) {
    drainUntil([&] { return handle.isFinished(); });
  }

  std::string cachedMenuBar(const MenuBarService& service) {
    auto cache = service.cachedElements(kPid);
    if (!cache) return "<none>";
    return MockMenuBar::idOf(cache->at({0}));
  }

  MenuBarServiceFetchRequest request() { return {kPid, "org.example", "Example", {}}; }

  platform::ManualExecutor main_;
  std::shared_ptr<platform::TestClock> clock_ = std::make_shared<platform::TestClock>();
};

TEST_F(EngineConcurrency, CancellingDuringTheMenuBarRetryStopsAtOnce) {
  MockMenuBar app(menus());
  auto service = MenuBarService::make(app.client);
  auto first = start(service->getMenuBar(request()));
  finish(first);
  ASSERT_FALSE(first.error());

  // The suffix gives the new elements other ids, so a cache replaced by the second fetch would
  // show as "0'".
  app.rebuild(menus(), "'");
  app.failRead("app", "AXMenuBar", platform::ax::kAXErrorCannotComplete);
  auto fetch = start(service->getMenuBar(request()));
  // One sleeper means that the failed read has happened and the fetch is waiting to retry, so the
  // cancel lands in that wait.
  drainUntil([&] { return clock_->sleeperCount() == 1; });
  fetch.cancel();
  finish(fetch);

  EXPECT_TRUE(platform::isCancellationError(fetch.error()));
  EXPECT_EQ(app.count({"app", "AXMenuBar"}), 2);  // one for each fetch, no retry after cancel
  EXPECT_EQ(clock_->sleeperCount(), 0u);
  EXPECT_EQ(cachedMenuBar(*service), "0");
}

TEST_F(EngineConcurrency, CancellingMidWalkLeavesTheCacheAsItWas) {
  MockMenuBar app(menus());
  auto service = MenuBarService::make(app.client);
  auto first = start(service->getMenuBar(request()));
  finish(first);

  app.rebuild(menus(), "'");
  Gate gate;
  // Holds the walk at Recent of the rebuilt tree, before its child a.txt is read. The cancel must
  // come before the gate opens, or the walk could finish first.
  app.onMultipleRead("0.0.1'", [&] { gate.wait(); });
  auto fetch = start(service->getMenuBar(request()));
  gate.waitUntilReached();
  fetch.cancel();
  gate.open();
  finish(fetch);

  EXPECT_TRUE(platform::isCancellationError(fetch.error()));
  EXPECT_EQ(app.readsOf("0.0.1.0'"), 0);  // no element read after the cancellation
  EXPECT_EQ(cachedMenuBar(*service), "0");
}

TEST_F(EngineConcurrency, AnOlderFetchFinishingLastDoesNotReplaceANewerCache) {
  MockMenuBar app(menus());
  auto service = MenuBarService::make(app.client);
  Gate gate;
  // Only the first tree has an element "0.0". The rebuilt one has "0.0'", so the newer fetch
  // passes while the older one is held here.
  app.onMultipleRead("0.0", [&] { gate.wait(); });
  auto older = start(service->getMenuBar(request()));
  gate.waitUntilReached();

  // The menus swap places, so {0, 1, 0} is Undo in the older tree and New in the newer one.
  app.rebuild({menu("Edit", {item("Undo")}), menu("File", {item("New")})}, "'");
  auto newer = start(service->getMenuBar(request()));
  finish(newer);
  ASSERT_FALSE(newer.error());
  EXPECT_EQ(cachedMenuBar(*service), "0'");

  gate.open();
  finish(older);
  ASSERT_FALSE(older.error());
  // The older fetch succeeded for its caller, yet its result did not go into the cache.
  EXPECT_EQ(cachedMenuBar(*service), "0'");
  // The index paths of the newer rows press what those rows show.
  EXPECT_EQ(MockMenuBar::idOf(service->cachedElements(kPid)->at({0, 1, 0})), "0.1.0'");
}

TEST_F(EngineConcurrency, AFetchThatStartedBeforeAnInvalidationStoresNothing) {
  MockMenuBar app(menus());
  auto service = MenuBarService::make(app.client);
  Gate gate;
  app.onMultipleRead("0.0", [&] { gate.wait(); });
  auto fetch = start(service->getMenuBar(request()));
  gate.waitUntilReached();
  service->invalidateCache(kPid);  // this thread drains main: it is the main thread here
  gate.open();
  finish(fetch);
  EXPECT_FALSE(service->cachedElements(kPid).has_value());

  // The invalidation shuts out only the fetch that was under way; one started afterwards stores
  // its result again.
  auto again = start(service->getMenuBar(request()));
  finish(again);
  EXPECT_EQ(cachedMenuBar(*service), "0");
}

TEST_F(EngineConcurrency, ACancelledRevealIsNoErrorAndIsNotLogged) {
  LogCapture logs;
  MockMenuBar app(menus());
  auto service = MenuBarService::make(app.client);
  auto fetch = start(service->getMenuBar(request()));
  finish(fetch);

  auto reveal = start(service->reveal(kPid, {0, 0, 1, 0}));
  // Waits until the reveal sleeps on the test clock, so that the cancel interrupts it partway.
  drainUntil([&] { return clock_->sleeperCount() == 1; });
  reveal.cancel();
  finish(reveal);
  // The handle still carries the cancellation; it is the log that has to stay empty.
  EXPECT_TRUE(platform::isCancellationError(reveal.error()));
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(EngineConcurrency, ClientOperationsCompleteOnTheMainExecutor) {
  MockMenuBar app(menus());
  auto client = MenuBarServiceClient::forService(MenuBarService::make(app.client));
  std::vector<bool> onMain;
  platform::TaskHandle<void> handle;
  platform::withDependencies(
      [this](platform::DependencyValues& v) { v.set<platform::ContinuousClockKey>(clock_); },
      [&] {
        // Spawned on main_ instead of through start(), which uses the background executor: the
        // caller has to begin on main for its return there to mean anything. The task writes
        // through a pointer to onMain, so it must finish before the vector goes away.
        handle = platform::spawn(clientRoundTrip(client, request(), &main_, &onMain), main_);
      });
  finish(handle);
  ASSERT_FALSE(handle.error());
  EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace MenuBarService
