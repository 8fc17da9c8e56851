/*
 * Merges key-value observation of the workspace and of single applications into one stream of
 * events. liveEvents creates the stream and a shared Watcher, then spawns runWatcher, which runs
 * three loops side by side: one for the running list, one for the frontmost application and one
 * for the menu-bar owner. The list loop fills the watched set and spawns one observation per
 * application, itself a group of four observers. The two owner loops wait until the first list is
 * in and then report just the applications in that set. The shared state has no lock, because its
 * users run on the main executor.
 */
#include "QuorKit/Features/AppWatcher/AppWatcher.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Foundation/Hashing.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace QuorKit {

namespace {

using platform::KeyValueObservingOptions;
using Kind = AppWatcherEvent::Kind;
using Events = platform::AsyncStream<AppWatcherEvent>;

constexpr auto kNew = KeyValueObservingOptions::newValue;
constexpr auto kOld = KeyValueObservingOptions::oldValue;
constexpr auto kInitial = KeyValueObservingOptions::initial;

// Carries no failure: observeTerminated throws it so that waitForAll in observe stops waiting for
// the three sibling observers, whose streams need not end by themselves.
struct ObservationError final : std::exception {
  const char* what() const noexcept override { return "terminated"; }
};

std::string identifierText(const NSRunningApplicationPtr& app) {
  const auto& id = app ? app->bundleIdentifier() : std::nullopt;
  return id ? *id : "UNKNOWN APP";
}

// One call of `events`. Lives on the main executor only.
struct Watcher {
  struct Watched {
    NSRunningApplicationPtr app;
    platform::TaskHandle<void> observation;
    // Set before the event goes out, so that handleDeparture, if it finds the entry still present,
    // does not report the same end a second time.
    bool terminatedReported = false;
  };

  Events::Continuation out;
  NSWorkspaceClient workspace = platform::dependency<NSWorkspaceClient>();
  NSRunningApplicationClient running = platform::dependency<NSRunningApplicationClient>();
  SysctlClient sysctl = platform::dependency<SysctlClient>();
  UserDefaultsClient defaults = platform::dependency<UserDefaultsClient>();
  // Keyed by object address, the same identity by which events compare. Being in this map is what
  // lets an application's owner changes and its end be reported.
  std::map<const NSRunningApplication*, Watched> watched;

  // The frontmost and menu-bar loops judge their first values against the watched set only once
  // the initial running list is in it: otherwise the first menu-bar owner could be dropped and
  // the first hot-key press find no target.
  bool initialListHandled = false;
  std::vector<platform::Continuation<void>> waitingForInitialList;

  bool isWatched(const NSRunningApplicationPtr& app) const {
    return app && watched.contains(app.get());
  }
  void yield(AppWatcherEvent event) { out.yield(std::move(event)); }

  // The setting is read on each call, so logging can be switched while a watcher runs. Callers
  // build the message either way.
  void log(const std::string& message) {
    if (!defaults.bool_("_appWatcherLoggingEnabled")) return;
    static const platform::Logger logger(platform::logs::appWatcher);
    logger.notice(message);
  }

  void markInitialListHandled() {
    if (initialListHandled) return;
    initialListHandled = true;
    // The list is moved out before anything is resumed, so a continuation that runs at once cannot
    // change the vector being iterated. Later calls return at the flag.
    auto waiting = std::move(waitingForInitialList);
    for (auto& continuation : waiting) continuation.resume();
  }

  // Refuses null, this process and zombies. The own process is matched by object and also by
  // process identifier, so either match is enough. The zombie query comes last and is skipped for
  // the cheaper refusals.
  bool shouldObserve(const NSRunningApplicationPtr& app) {
    if (!app) return false;
    auto self = running.current();
    if (app == self || app->processIdentifier() == ::getpid()) return false;
    if (sysctl.isZombieProcess(app->processIdentifier())) {
      log("skipping zombie: " + identifierText(app));
      return false;
    }
    return true;
  }
};

platform::Task<void> waitForInitialList(std::shared_ptr<Watcher> w) {
  // Without this check a caller arriving after the release would store a continuation that nobody
  // resumes, and its loop would hang.
  if (w->initialListHandled) co_return;
  Watcher* watcher = w.get();
  // Named, not a temporary: g++ 12 destroys a co_await operand's temporaries twice.
  auto wait = platform::withContinuation<void>(
      [watcher](platform::Continuation<void> c) { watcher->waitingForInitialList.push_back(c); });
  co_await wait;
}

// The stream is taken by value and so lives in this coroutine's frame. Bodies may capture their
// caller's locals by reference, since the caller stays suspended in co_await until the stream
// ends.
template <class Value, class F>
platform::Task<void> forEach(platform::AsyncStream<KeyValueObservedChange<Value>> changes, F body) {
  while (auto change = co_await changes.next()) body(*change);
}

platform::Task<void> observeFinishedLaunching(std::shared_ptr<Watcher> w,
                                              NSRunningApplicationPtr app) {
  // kInitial also delivers the current value, so an application that had finished launching before
  // it was observed still gets its event. A false value yields nothing.
  auto changes = w->running.boolChanges(app, kFinishedLaunchingKeyPath, kInitial | kNew);
  co_await forEach(std::move(changes), [&](const KeyValueObservedChange<bool>& change) {
    if (!change.newValue || !*change.newValue) return;
    w->log("is finished launching true: " + identifierText(app));
    w->yield(AppWatcherEvent::make(Kind::didFinishedLaunching, app));
  });
}

platform::Task<void> observePolicy(std::shared_ptr<Watcher> w, NSRunningApplicationPtr app) {
  // Without kInitial the policy held at the start is not reported, just later changes; the hidden
  // observer works the same way.
  auto changes = w->running.activationPolicyChanges(app, kActivationPolicyKeyPath, kNew);
  co_await forEach(std::move(changes),
                   [&](const KeyValueObservedChange<NSApplicationActivationPolicy>& change) {
                     if (!change.newValue) return;
                     w->log(std::string("activation policy ") + toString(*change.newValue) + ": " +
                            identifierText(app));
                     w->yield(AppWatcherEvent::make(Kind::activationPolicyChanged, app));
                   });
}

platform::Task<void> observeHidden(std::shared_ptr<Watcher> w, NSRunningApplicationPtr app) {
  auto changes = w->running.boolChanges(app, kHiddenKeyPath, kNew);
  co_await forEach(std::move(changes), [&](const KeyValueObservedChange<bool>& change) {
    if (!change.newValue) return;
    const bool hidden = *change.newValue;
    w->log(std::string("is hidden ") + (hidden ? "true" : "false") + ": " + identifierText(app));
    w->yield(AppWatcherEvent::make(hidden ? Kind::hidden : Kind::unhidden, app));
  });
}

platform::Task<void> observeTerminated(std::shared_ptr<Watcher> w, NSRunningApplicationPtr app) {
  auto changes = w->running.boolChanges(app, kTerminatedKeyPath, kNew);
  while (auto change = co_await changes.next()) {
    if (!change->newValue || !*change->newValue) continue;
    auto it = w->watched.find(app.get());
    // A missing entry means handleDeparture took the application out and reported its end, so this
    // observer finishes silently.
    if (it == w->watched.end() || it->second.terminatedReported) co_return;
    it->second.terminatedReported = true;
    w->log("terminated true: " + identifierText(app));
    w->yield(AppWatcherEvent::make(Kind::terminated, app));
    throw ObservationError();
  }
}

platform::Task<void> observe(std::shared_ptr<Watcher> w, NSRunningApplicationPtr app) {
  try {
    platform::TaskGroup<void> group(&platform::mainExecutor());
    group.addTask(observeFinishedLaunching(w, app));
    group.addTask(observePolicy(w, app));
    group.addTask(observeHidden(w, app));
    group.addTask(observeTerminated(w, app));
    co_await group.waitForAll();
  } catch (const ObservationError&) {
    // Reached after a reported termination. Other endings leave the entry in place, for
    // handleDeparture or the final clear in runWatcher to remove.
    w->watched.erase(app.get());
  } catch (...) {
  }
}

// An application that left the list is gone whether or not its terminated flag turned: its
// observation ends and it leaves the set, reporting `terminated` unless that was reported.
void handleDeparture(const std::shared_ptr<Watcher>& w, const NSRunningApplicationPtr& app) {
  auto it = w->watched.find(app.get());
  if (it == w->watched.end()) return;
  // The entry leaves the map before its observation is cancelled. If the terminated observer still
  // wakes, it finds no entry and cannot add a second event.
  auto entry = std::move(it->second);
  w->watched.erase(it);
  entry.observation.cancel();
  if (!entry.terminatedReported) {
    w->log("terminated true: " + identifierText(app));
    w->yield(AppWatcherEvent::make(Kind::terminated, app));
  }
}

platform::Task<void> runningApplicationsLoop(std::shared_ptr<Watcher> w) {
  // Handles are kept apart from the map because entries can be erased while their tasks are still
  // winding down; the end of this loop must still be able to await those tasks.
  std::vector<platform::TaskHandle<void>> observations;
  try {
    auto changes = w->workspace.runningApplicationsChanges(kInitial | kNew | kOld);
    while (auto change = co_await changes.next()) {
      if (!change->newValue) {
        // A change without a new value matters just when it is a removal that names the old
        // applications; others are skipped and do not count as the initial list.
        if (change->kind == platform::KeyValueChange::removal && change->oldValue) {
          for (const auto& app : *change->oldValue) handleDeparture(w, app);
        }
        continue;
      }
      std::vector<NSRunningApplicationPtr> filtered;
      for (const auto& app : *change->newValue) {
        if (w->shouldObserve(app)) filtered.push_back(app);
      }
      // Yielded before the new observations are spawned, so launched precedes the events they
      // produce. It carries the whole filtered list, even an empty one: with A already watched and
      // B new, the event holds both, but only B gets an observation.
      w->yield(AppWatcherEvent::launched(filtered));
      for (const auto& app : filtered) {
        w->log("launched: " + identifierText(app));
        if (w->isWatched(app)) continue;  // one observation per application
        auto& entry = w->watched[app.get()];
        entry.app = app;
        entry.observation = platform::spawnChild(observe(w, app), platform::mainExecutor());
        observations.push_back(entry.observation);
      }
      w->markInitialListHandled();
    }
  } catch (...) {
  }
  // Repeated here for a stream that ended or threw before delivering a list; otherwise both owner
  // loops would wait forever and runWatcher with them.
  w->markInitialListHandled();
  // Cancel everything first, then wait, so the observations wind down together instead of one
  // after another.
  for (auto& observation : observations) observation.cancel();
  for (auto& observation : observations) co_await observation;
}

// One body serves both kinds of ownership. A change from A to B yields the loss for A, then the
// gain for B, each only if that application is watched. When A has already departed, its
// terminated event is not followed by a loss.
platform::Task<void> ownerLoop(std::shared_ptr<Watcher> w, bool menuBar) {
  auto changes = menuBar ? w->workspace.menuBarOwningApplicationChanges(kInitial | kOld | kNew)
                         : w->workspace.frontmostApplicationChanges(kInitial | kOld | kNew);
  co_await waitForInitialList(w);
  const char* lost = menuBar ? "disowned menu bar: " : "deactivated: ";
  const char* gained = menuBar ? "owned menu bar: " : "activated: ";
  const Kind lostKind = menuBar ? Kind::disownedMenuBar : Kind::deactivated;
  const Kind gainedKind = menuBar ? Kind::ownedMenuBar : Kind::activated;
  while (auto change = co_await changes.next()) {
    if (change->oldValue && w->isWatched(*change->oldValue)) {
      w->log(lost + identifierText(*change->oldValue));
      w->yield(AppWatcherEvent::make(lostKind, *change->oldValue));
    }
    if (change->newValue && w->isWatched(*change->newValue)) {
      w->log(gained + identifierText(*change->newValue));
      w->yield(AppWatcherEvent::make(gainedKind, *change->newValue));
    }
  }
}

platform::Task<void> runWatcher(std::shared_ptr<Watcher> w) {
  {
    platform::TaskGroup<void> group(&platform::mainExecutor());
    group.addTask(runningApplicationsLoop(w));
    group.addTask(ownerLoop(w, false));
    group.addTask(ownerLoop(w, true));
    try {
      co_await group.waitForAll();
    } catch (...) {
    }
  }
  // The inner scope has ended the group by now, so its loops are done with the map. Finishing
  // comes last and is reached even when a loop throws, so the consumer sees the stream end.
  w->watched.clear();
  w->out.finish();
}

platform::AsyncStream<AppWatcherEvent> liveEvents() {
  auto [stream, continuation] = Events::makeStream();
  auto watcher = std::make_shared<Watcher>();
  // Must be set before the spawn, since the loops yield through it. The coroutines share ownership
  // of the watcher, so it outlives this function.
  watcher->out = continuation;
  auto handle = platform::spawn(runWatcher(watcher), platform::mainExecutor());
  continuation.onTermination([handle](platform::StreamTermination) { handle.cancel(); });
  // The explicit move is needed: a structured binding is not moved implicitly on return.
  return std::move(stream);
}

}  // namespace

const char* toString(AppWatcherEvent::Kind kind) {
  switch (kind) {
    case Kind::launched:
      return "launched";
    case Kind::didFinishedLaunching:
      return "didFinishedLaunching";
    case Kind::activated:
      return "activated";
    case Kind::deactivated:
      return "deactivated";
    case Kind::ownedMenuBar:
      return "ownedMenuBar";
    case Kind::disownedMenuBar:
      return "disownedMenuBar";
    case Kind::terminated:
      return "terminated";
    case Kind::hidden:
      return "hidden";
    case Kind::unhidden:
      return "unhidden";
    case Kind::activationPolicyChanged:
      return "activationPolicyChanged";
  }
  // Reached just for a value outside the enumeration. Leaving out a default case lets the compiler
  // warn when a new kind has no name here.
  return "?";
}

AppWatcherClient AppWatcherClient::liveValue() {
  return AppWatcherClient{liveEvents};
}

AppWatcherClient AppWatcherClient::testValue() {
  return AppWatcherClient{platform::unimplemented<Events()>("AppWatcherClient.events")};
}

}  // namespace QuorKit

// Agrees with the defaulted equality: equal events have equal kinds and the same objects in the
// same order, hence equal hashes. Hashing addresses means two objects for the same application
// count as different.
std::size_t std::hash<QuorKit::AppWatcherEvent>::operator()(
    const QuorKit::AppWatcherEvent& e) const noexcept {
  auto mix = [](std::size_t seed, std::size_t v) {
    platform::hashCombine(seed, v);
    return seed;
  };
  std::size_t seed = static_cast<std::size_t>(e.kind);
  if (e.kind == QuorKit::AppWatcherEvent::Kind::launched) {
    seed = mix(seed, e.applications.size());
    for (const auto& app : e.applications) seed = mix(seed, std::hash<const void*>{}(app.get()));
  } else {
    seed = mix(seed, std::hash<const void*>{}(e.application.get()));
  }
  return seed;
}
