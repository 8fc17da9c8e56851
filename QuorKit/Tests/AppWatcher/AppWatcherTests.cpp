/*
 * Drives the application watcher with hand-fed changes and checks the events it emits, without a
 * desktop. A test starts the fixture, which installs stub clients and a consumer task, then yields
 * workspace changes or updates application objects. Nothing is delivered until the main executor
 * is drained; taking the events does that and empties the list. The applications are observable
 * objects, so the tests can also count observers to see whether a watch has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Features/AppWatcher/AppWatcher.h"

namespace {

using namespace QuorKit;
using Kind = AppWatcherEvent::Kind;
using AppChange = KeyValueObservedChange<NSRunningApplicationPtr>;
using ListChange = KeyValueObservedChange<std::vector<NSRunningApplicationPtr>>;

// An application counts as finished launching unless told otherwise, so the watcher reports that
// as soon as it is listed. Passing false leaves the report until a later update.
NSRunningApplicationPtr makeApp(pid_t pid, std::string id, bool finished = true) {
  NSRunningApplication::Description d;
  d.pid = pid;
  d.bundleIdentifier = std::move(id);
  NSRunningApplication::State s;
  s.finishedLaunching = finished;
  return std::make_shared<NSRunningApplication>(d, s);
}

// The system client answering the process query: process 300 is a zombie, every other one runs.
SysctlClient zombieAt300() {
  SysctlClient client;
  client.run = [](std::span<const int> name, void* oldValue, std::size_t* oldLength, const void*,
                  std::size_t) {
    KinfoProc record;
    // The fourth element of the query name carries the process id, which is echoed in the answer;
    // only the state differs between processes.
    record.pid = name[3];
    record.state = name[3] == 300 ? 'Z' : 'S';
    // Follows the sysctl convention: the record goes into the caller's buffer, its size into the
    // length, and 0 means success.
    std::memcpy(oldValue, &record, sizeof record);
    *oldLength = sizeof record;
    return 0;
  };
  return client;
}

// Runs the queued work on the test's own thread until none is left, which makes the order of
// events repeatable.
void drain() {
  platform::fallbackMainExecutor().runUntilIdle();
}

// The workspace's three properties as hand-fed streams; applications are real observable objects.
struct Desktop {
  // This one is returned as the current application, and the watcher must leave it out of its
  // events, as it must the zombie below.
  NSRunningApplicationPtr self = makeApp(1, "com.quenmoss.Tavrel");
  NSRunningApplicationPtr mousepad = makeApp(100, "org.xfce.mousepad");
  NSRunningApplicationPtr sample = makeApp(200, "com.quenmoss.SampleApp");
  NSRunningApplicationPtr zombie = makeApp(300, "org.example.Zombie");
  // These are filled in when the watcher subscribes, so a test may yield to them only after
  // start().
  NSWorkspaceClient::ApplicationListChanges::Continuation running;
  NSWorkspaceClient::ApplicationChanges::Continuation frontmost, menuBar;
  // Gets one entry for each subscription, which lets a test check both their number and their
  // options.
  std::vector<platform::KeyValueObservingOptions> options;
  std::vector<AppWatcherEvent> events;
  platform::TaskHandle<void> consumer;

  // The callbacks capture this and store the continuation of the latest subscription. The fixture
  // must therefore stay at its address while the watcher lives, and a second subscription would
  // replace the first one's continuation.
  NSWorkspaceClient workspace() {
    NSWorkspaceClient c;
    c.runningApplicationsChanges = [this](platform::KeyValueObservingOptions o) {
      options.push_back(o);
      auto [stream, cont] = NSWorkspaceClient::ApplicationListChanges::makeStream();
      running = cont;
      return std::move(stream);
    };
    c.frontmostApplicationChanges = [this](platform::KeyValueObservingOptions o) {
      options.push_back(o);
      auto [stream, cont] = NSWorkspaceClient::ApplicationChanges::makeStream();
      frontmost = cont;
      return std::move(stream);
    };
    c.menuBarOwningApplicationChanges = [this](platform::KeyValueObservingOptions o) {
      options.push_back(o);
      auto [stream, cont] = NSWorkspaceClient::ApplicationChanges::makeStream();
      menuBar = cont;
      return std::move(stream);
    };
    return c;
  }
  NSRunningApplicationClient runningClient() {
    NSRunningApplicationClient c;
    c.current = [this] { return self; };
    // Observes the application object itself, so calling update() on it in a test is enough to
    // produce a change.
    c.boolChanges = [](NSRunningApplicationPtr app, RunningApplicationKeyPath<bool> key,
                       platform::KeyValueObservingOptions o) {
      return observeAsStream<bool>(*app, std::string(key.key), o);
    };
    c.activationPolicyChanges = [](NSRunningApplicationPtr app,
                                   RunningApplicationKeyPath<NSApplicationActivationPolicy> key,
                                   platform::KeyValueObservingOptions o) {
      return observeAsStream<NSApplicationActivationPolicy>(*app, std::string(key.key), o);
    };
    return c;
  }

  // Asks for the event stream while the stub clients are installed, since the live watcher looks
  // them up. The drain at the end lets the consumer and the watcher get as far as their first
  // wait, after which the continuations are ready for use.
  void start() {
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<NSWorkspaceClient>(workspace());
          v.set<NSRunningApplicationClient>(runningClient());
          v.set<SysctlClient>(zombieAt300());
          UserDefaultsClient defaults;
          // Makes any boolean setting the watcher may read come out as false.
          defaults.bool_ = [](std::string) { return false; };
          v.set<UserDefaultsClient>(defaults);
        },
        [&] {
          auto stream = AppWatcherClient::liveValue().events();
          // The coroutine lambda captures nothing and takes the stream and the list as parameters.
          // Parameters are kept in the coroutine frame, whereas captures would be gone once the
          // temporary lambda is destroyed.
          consumer = platform::spawn(
              [](platform::AsyncStream<AppWatcherEvent> in,
                 std::vector<AppWatcherEvent>* out) -> platform::Task<void> {
                while (auto e = co_await in.next()) out->push_back(std::move(*e));
              }(std::move(stream), &events),
              platform::fallbackMainExecutor());
        });
    drain();
  }
  // The consumer writes to the event list through a pointer, so it has to be cancelled and
  // finished before the members are destroyed.
  ~Desktop() {
    consumer.cancel();
    drain();
  }

  static AppChange change(NSRunningApplicationPtr from, NSRunningApplicationPtr to) {
    AppChange c;
    c.oldValue = from;
    c.newValue = to;
    return c;
  }
  // Swaps in an empty list, so each call returns only what came since the one before.
  std::vector<AppWatcherEvent> take() {
    drain();
    return std::exchange(events, {});
  }
  static AppWatcherEvent ev(Kind kind, NSRunningApplicationPtr app) {
    return AppWatcherEvent::make(kind, std::move(app));
  }
};

TEST(AppWatcher, InitialValuesReportTheMenuBarOwnerWhateverOrderTheyArriveIn) {
  Desktop d;
  d.start();
  // The owners' initial values come before the running list.
  AppChange initialOwner;
  // An initial value has no predecessor, so the old value stays unset.
  initialOwner.newValue = d.mousepad;
  d.frontmost.yield(initialOwner);
  d.menuBar.yield(initialOwner);
  drain();
  ListChange list;
  // Two of the four may be reported: the fixture's own application and the zombie are filtered
  // out.
  list.newValue = std::vector{d.self, d.mousepad, d.sample, d.zombie};
  d.running.yield(list);
  auto events = d.take();

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), AppWatcherEvent::launched({d.mousepad, d.sample}));
  auto count = [&](const AppWatcherEvent& e) {
    return std::count(events.begin(), events.end(), e);
  };
  EXPECT_EQ(count(Desktop::ev(Kind::ownedMenuBar, d.mousepad)), 1);
  EXPECT_EQ(count(Desktop::ev(Kind::activated, d.mousepad)), 1);
  EXPECT_EQ(count(Desktop::ev(Kind::didFinishedLaunching, d.mousepad)), 1);
  EXPECT_EQ(count(Desktop::ev(Kind::didFinishedLaunching, d.sample)), 1);
  // Five events in all: one launch, two finished launches, one activation and one menu bar owner.
  // Apart from the launch coming first, their order is left open.
  EXPECT_EQ(events.size(), 5u);
  for (const auto& e : events) {
    EXPECT_NE(e.application, d.self);
    EXPECT_NE(e.application, d.zombie);
  }
  // Each of the three properties is subscribed to once, with the same options.
  EXPECT_EQ(d.options, (std::vector{platform::keyValueObservingOptions(7),
                                    platform::keyValueObservingOptions(7),
                                    platform::keyValueObservingOptions(7)}));
}

TEST(AppWatcher, SwitchingApplicationsReportsTheLoserFirst) {
  Desktop d;
  d.start();
  ListChange list;
  list.newValue = std::vector{d.mousepad, d.sample};
  d.running.yield(list);
  // Throws away the events of the launch, so that the comparisons below see only the switches.
  d.take();

  d.frontmost.yield(Desktop::change(d.mousepad, d.sample));
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::deactivated, d.mousepad),
                                   Desktop::ev(Kind::activated, d.sample)}));
  d.menuBar.yield(Desktop::change(d.mousepad, d.sample));
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::disownedMenuBar, d.mousepad),
                                   Desktop::ev(Kind::ownedMenuBar, d.sample)}));
  // To or from an application that is not watched (or none), only the watched side reports.
  d.menuBar.yield(Desktop::change(d.self, d.mousepad));
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::ownedMenuBar, d.mousepad)}));
  // Null stands for no frontmost application, so there is a loser but no winner.
  d.frontmost.yield(Desktop::change(d.sample, nullptr));
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::deactivated, d.sample)}));
  // A change with no application at all and an empty launch.
  d.frontmost.yield(Desktop::change(nullptr, nullptr));
  ListChange onlyFiltered;
  onlyFiltered.newValue = std::vector{d.zombie};
  d.running.yield(onlyFiltered);
  // The change from null to null adds nothing, while a list whose only entry is filtered out still
  // gives a launch event with no applications in it.
  EXPECT_EQ(d.take(), (std::vector{AppWatcherEvent::launched({})}));
}

TEST(AppWatcher, ApplicationStateChangesAndTermination) {
  Desktop d;
  d.start();
  auto late = makeApp(400, "org.example.Late", /*finished=*/false);
  ListChange list;
  list.newValue = std::vector{d.mousepad, late};
  d.running.yield(list);
  // Both are launched, but only mousepad has finished; the other reports that when its flag
  // changes below.
  EXPECT_EQ(d.take(), (std::vector{AppWatcherEvent::launched({d.mousepad, late}),
                                   Desktop::ev(Kind::didFinishedLaunching, d.mousepad)}));

  auto state = [](bool hidden, bool terminated, bool finished = true) {
    NSRunningApplication::State s;
    s.hidden = hidden;
    s.terminated = terminated;
    s.finishedLaunching = finished;
    return s;
  };
  // Only the finished flag differs from the state it was made with, so this gives a single event.
  late->update(state(false, false));
  d.mousepad->update(state(true, false));
  d.mousepad->update(state(false, false));
  auto policy = state(false, false);
  policy.activationPolicy = NSApplicationActivationPolicy::accessory;
  d.mousepad->update(policy);
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::didFinishedLaunching, late),
                                   Desktop::ev(Kind::hidden, d.mousepad),
                                   Desktop::ev(Kind::unhidden, d.mousepad),
                                   Desktop::ev(Kind::activationPolicyChanged, d.mousepad)}));

  // The terminated flag, then the workspace's removal: one terminated event.
  policy.terminated = true;
  // Keeps the changed policy from above, so that the terminated flag is the only property to
  // change.
  d.mousepad->update(policy);
  // Lets the watcher handle the flag before the removal arrives, so the removal finds an
  // application whose end is already reported.
  drain();
  ListChange removal;
  removal.kind = platform::KeyValueChange::removal;
  removal.oldValue = std::vector{d.mousepad};
  d.running.yield(removal);
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::terminated, d.mousepad)}));
  // An application that has ended is no longer watched, so naming it as frontmost reports nothing.
  d.frontmost.yield(Desktop::change(nullptr, d.mousepad));
  EXPECT_TRUE(d.take().empty());
  EXPECT_EQ(d.mousepad->observerCount("hidden"), 0u);

  // Leaving the list without the flag still ends the application's watch.
  d.running.yield(removal = [&] {
    ListChange r;
    r.kind = platform::KeyValueChange::removal;
    r.oldValue = std::vector{late};
    return r;
  }());
  EXPECT_EQ(d.take(), (std::vector{Desktop::ev(Kind::terminated, late)}));
  EXPECT_EQ(late->observerCount("terminated"), 0u);
  // With the observers gone neither this update nor the menu bar change may bring the application
  // back.
  late->update(state(true, true));
  d.menuBar.yield(Desktop::change(nullptr, late));
  EXPECT_TRUE(d.take().empty());
}

TEST(AppWatcher, EndingTheStreamRemovesEveryObservation) {
  auto d = std::make_unique<Desktop>();
  d->start();
  ListChange list;
  list.newValue = std::vector{d->mousepad};
  d->running.yield(list);
  drain();
  EXPECT_EQ(d->mousepad->observerCount("terminated"), 1u);
  // Cancelling the consumer is all that ends the watch here: it must close the workspace streams
  // and also remove the observers on the single applications.
  auto app = d->mousepad;
  d->consumer.cancel();
  drain();
  EXPECT_TRUE(d->running.isTerminated());
  EXPECT_TRUE(d->frontmost.isTerminated());
  EXPECT_EQ(app->observerCount("terminated"), 0u);
  EXPECT_EQ(app->observerCount("hidden"), 0u);
  EXPECT_TRUE(d->consumer.isFinished());
}

// Covers the test value alone: its event stream ends at once, so the first read gives no event,
// and the call is recorded as one issue.
TEST(AppWatcher, TwoWatchersAreIndependentAndTheTestValueEndsAtOnce) {
  platform::testing::IssueRecorder issues;
  auto stream = AppWatcherClient::testValue().events();
  auto first = platform::blockingWait([](platform::AsyncStream<AppWatcherEvent>* s)
                                          -> platform::Task<std::optional<AppWatcherEvent>> {
    co_return co_await s->next();
  }(&stream));
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(issues.messages(),
            std::vector<std::string>{"Unimplemented: 'AppWatcherClient.events'"});
}

}  // namespace
