/*
 * Keeps the running applications, the frontmost one and the menu bar owner, and answers in one of
 * two modes. Until follow() succeeds, the getters for these ask the X server at each call;
 * afterwards they return the objects kept under mutex_. A DesktopFollower then delivers snapshots,
 * convert() turns them into descriptions and states, and apply() compares them with the kept
 * objects, notifies key observers and posts to the notification streams. apply() holds mutex_ only
 * for short reads and writes, not while it notifies.
 */
#include "QuorKit/Dependencies/NSWorkspace.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/DesktopEntries.h"
#include "Platform/X11/DesktopFollower.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Process.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

namespace {

const platform::Logger& logger() {
  static const platform::Logger l(platform::logs::workspace);
  return l;
}

// Desktop entries change rarely; reading them costs a scan of every applications folder.
class EntriesCache final {
 public:
  // Returns a reference to the cache's own vector, which a reload replaces. Callers therefore hold
  // sharedEntriesMutex() until they have finished with the entries, not just for this call.
  const std::vector<x11::DesktopEntry>& get(bool mayReload) {
    auto now = std::chrono::steady_clock::now();
    // The first call loads whatever `mayReload` says; later a reload needs both the permission and
    // entries more than two seconds old.
    if (!loaded_ || (mayReload && now - loadedAt_ > std::chrono::seconds(2))) {
      entries_ = x11::allDesktopEntries();
      loaded_ = true;
      loadedAt_ = now;
    }
    return entries_;
  }

 private:
  bool loaded_ = false;
  std::chrono::steady_clock::time_point loadedAt_;
  std::vector<x11::DesktopEntry> entries_;
};

EntriesCache& sharedEntries() {
  static EntriesCache cache;
  return cache;
}
std::mutex& sharedEntriesMutex() {
  static std::mutex m;
  return m;
}

std::vector<x11::ApplicationSnapshot> queryApplications(x11::Connection& c) {
  std::lock_guard lock(sharedEntriesMutex());
  return x11::runningApplications(c, sharedEntries().get(true));
}

// Most toolkits declare the application's desktop-entry id on its windows: that one entry is
// looked up by name. Only an application that declares none is matched against every installed
// entry (WM_CLASS, the executable), whose first read costs a parse of every applications folder.
std::optional<x11::ApplicationSnapshot> queryApplication(x11::Connection& c, pid_t pid) {
  // With no entries to match against, only a declared id identifies the application.
  auto declared = x11::applicationForPid(c, pid, {});
  if (declared && !declared->identifier.empty()) {
    if (auto entry = x11::desktopEntry(declared->identifier)) {
      // As the full match fills them: the entry's name when it has one, else the window's class
      // or the command, which the snapshot already holds.
      if (!entry->name.empty()) declared->name = entry->name;
      declared->desktopEntryPath = entry->path;
    }
    // Also reached when no installed entry has the declared id: the snapshot then keeps the name
    // it came with and has no entry path.
    return declared;
  }
  // Without a snapshot there is nothing to match, so the costly read of the entries is skipped.
  if (!declared) return std::nullopt;
  std::lock_guard lock(sharedEntriesMutex());
  return x11::applicationForPid(c, pid, sharedEntries().get(true));
}

// Keeps the two vectors parallel: states[i] belongs to applications[i], and apply() indexes them
// together. The active flag is set here because stateOf() sees one application and does not know
// which is in front.
NSWorkspace::Snapshot convert(const x11::DesktopSnapshot& d) {
  NSWorkspace::Snapshot snap;
  snap.frontmostPid = d.frontmostPid;
  snap.menuBarOwnerPid = d.menuBarOwnerPid;
  snap.look = d.look;
  for (const auto& a : d.applications) {
    snap.applications.push_back(describe(a));
    auto st = stateOf(a);
    st.active = a.pid == d.frontmostPid;
    snap.states.push_back(st);
  }
  return snap;
}

}  // namespace

// Empty strings become absent fields, so a caller tests for a missing name in one way only.
NSRunningApplication::Description describe(const x11::ApplicationSnapshot& a) {
  NSRunningApplication::Description d;
  d.pid = a.pid;
  d.startTime = a.startTime;
  if (!a.identifier.empty()) d.bundleIdentifier = a.identifier;
  if (!a.name.empty()) d.localizedName = a.name;
  if (!a.desktopEntryPath.empty()) d.bundlePath = a.desktopEntryPath;
  if (!a.executable.empty()) d.executablePath = a.executable;
  return d;
}

NSRunningApplication::State stateOf(const x11::ApplicationSnapshot& a) {
  NSRunningApplication::State s;
  // An application counts as launched once it has at least one window.
  s.finishedLaunching = !a.windows.empty();
  s.hidden = a.hidden;
  s.activationPolicy =
      a.regular ? NSApplicationActivationPolicy::regular : NSApplicationActivationPolicy::accessory;
  return s;
}

NSWorkspace& NSWorkspace::shared() {
  // Never destroyed: its follower thread may still deliver while static objects are torn down.
  static NSWorkspace* workspace = new NSWorkspace();
  return *workspace;
}

// Describes this process from its own pid and fixed names instead of its windows, so that current_
// exists even when no X server answers. A start time that cannot be read becomes 0.
NSWorkspace::NSWorkspace() {
  NSRunningApplication::Description own;
  own.pid = getpid();
  own.startTime = x11::processStartTime(own.pid).value_or(0);
  own.bundleIdentifier = std::string(platform::kTavrelBundleIdentifier);
  own.localizedName = "Tavrel";
  if (auto p = x11::readProcess(own.pid); p && !p->executable.empty())
    own.executablePath = p->executable;
  current_ = std::make_shared<NSRunningApplication>(own, NSRunningApplication::State{});
}

bool NSWorkspace::isFollowing() const {
  std::lock_guard lock(mutex_);
  return following_;
}

// The constructor sets current_ and no method here replaces it, so it is read without mutex_.
NSRunningApplicationPtr NSWorkspace::currentApplication() {
  return current_;
}

// Looks up one process without keeping the result. A pid of 0 is how the callers pass on that no
// window or owner was found, and it gives null. This process gives current_, which preserves its
// identity; another process gets a new object at each call.
NSRunningApplicationPtr NSWorkspace::fresh(pid_t pid) {
  if (pid <= 0) return nullptr;
  if (pid == current_->processIdentifier()) return current_;
  auto snapshot = withRequestConnectionOr<std::optional<x11::ApplicationSnapshot>>(
      std::nullopt, [&](x11::Connection& c) { return queryApplication(c, pid); });
  if (!snapshot) return nullptr;
  return std::make_shared<NSRunningApplication>(describe(*snapshot), stateOf(*snapshot));
}

NSRunningApplicationPtr NSWorkspace::frontmostApplication() {
  {
    // The lock ends with this block, so the X request below does not hold up other users of
    // mutex_.
    std::lock_guard lock(mutex_);
    if (following_) return frontmost_;
  }
  pid_t pid = withRequestConnectionOr<pid_t>(0, [](x11::Connection& c) -> pid_t {
    auto w = x11::activeWindow(c);
    return w ? x11::windowPid(c, *w).value_or(0) : 0;
  });
  return fresh(pid);
}

NSRunningApplicationPtr NSWorkspace::menuBarOwningApplication() {
  {
    std::lock_guard lock(mutex_);
    if (following_) return menuBarOwner_;
  }
  pid_t pid = withRequestConnectionOr<pid_t>(
      0, [](x11::Connection& c) { return x11::menuBarOwningPid(c, getpid()).value_or(0); });
  return fresh(pid);
}

std::vector<NSRunningApplicationPtr> NSWorkspace::runningApplications() {
  {
    std::lock_guard lock(mutex_);
    if (following_) return running_;
  }
  auto apps = withRequestConnectionOr<std::vector<x11::ApplicationSnapshot>>(
      {}, [](x11::Connection& c) { return queryApplications(c); });
  std::vector<NSRunningApplicationPtr> out;
  for (auto& a : apps) {
    if (a.pid == current_->processIdentifier())
      out.push_back(current_);
    else
      out.push_back(std::make_shared<NSRunningApplication>(describe(a), stateOf(a)));
  }
  return out;
}

NSRunningApplicationPtr NSWorkspace::applicationWithProcessIdentifier(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    if (following_) {
      for (auto& app : running_)
        if (app->processIdentifier() == pid) return app;
    }
  }
  // Reached while following too, for a pid that the last snapshot did not list. The object made
  // then is not added to running_.
  return fresh(pid);
}

std::vector<NSRunningApplicationPtr> NSWorkspace::applicationsWithBundleIdentifier(
    const std::string& id) {
  std::vector<NSRunningApplicationPtr> out;
  // An absent identifier is unequal to any string, so applications without one are left out even
  // when `id` is empty.
  for (auto& app : runningApplications())
    if (app->bundleIdentifier() == id) out.push_back(app);
  return out;
}

// Reads only the kept fields and makes no X request, so the values reflect the desktop only once
// follow() has succeeded. An unknown key gives an empty std::any.
std::any NSWorkspace::valueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (key == "frontmostApplication") return frontmost_;
  if (key == "menuBarOwningApplication") return menuBarOwner_;
  if (key == "runningApplications") return running_;
  return {};
}

// Switches from asking at each call to following. Once that has succeeded, further calls return
// true at once. When no X server answers, following_ stays false, so the getters go on asking by
// themselves and a later call tries again.
bool NSWorkspace::follow() {
  {
    std::lock_guard lock(mutex_);
    if (following_) return true;
  }
  auto follower = x11::DesktopFollower::start(getpid(), [](x11::DesktopSnapshot d) {
    // The snapshot is converted in the follower's callback, but applied on the main executor, so
    // observers of these changes are called there.
    platform::mainExecutor().post([snap = convert(d)] { NSWorkspace::shared().apply(snap); });
  });
  if (!follower) {
    logger().error("cannot follow the desktop: no X server answers");
    return false;
  }
  // The first snapshot is applied before this returns, so that an observation made right after
  // starts from the real desktop and not from an empty one.
  auto first = convert(follower->snapshot());
  {
    std::lock_guard lock(mutex_);
    follower_ = std::move(follower);
  }
  apply(first);
  std::lock_guard lock(mutex_);
  // Set only after the first snapshot is applied; set earlier, a getter on another thread could
  // return the still empty list.
  following_ = true;
  return true;
}

// Applies what the follower reports after settling, on the calling thread and without waiting for
// the main executor. It does nothing before following starts or when `frontPid` is this process;
// an absent `frontPid` is unequal to the own pid and so goes on.
void NSWorkspace::catchUp(std::optional<pid_t> frontPid) {
  x11::DesktopFollower* follower = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!following_ || frontPid == current_->processIdentifier()) return;
    // Only the pointer is fetched under the lock. apply() takes mutex_ itself, so holding it
    // across the call below would deadlock.
    follower = follower_.get();
  }
  // Also when the workspace already names that process: a look of the follower's that named it
  // may have left focus events of the application before it to decide once the panel is up.
  apply(convert(follower->settle()));
}

// Must be called with mutex_ held, since it reads running_. A match of pid and start time returns
// the kept object, so its observers stay attached. If pid 42 started at 100 and now appears with
// start time 900, it is another process and gets a new object.
NSRunningApplicationPtr NSWorkspace::objectFor(const NSRunningApplication::Description& d,
                                               const NSRunningApplication::State& s) {
  if (d.pid == current_->processIdentifier()) return current_;
  for (auto& app : running_)
    if (app->processIdentifier() == d.pid && app->startTime() == d.startTime) return app;
  return std::make_shared<NSRunningApplication>(d, s);
}

// Brings the kept objects in line with a snapshot and tells observers in a fixed order: removals,
// insertions, state changes, the frontmost application, the menu bar owner, then termination and
// launch notifications. An observer of a new frontmost application therefore finds it already in
// the list with its state set.
void NSWorkspace::apply(const Snapshot& snap) {
  std::vector<NSRunningApplicationPtr> next;
  std::vector<NSRunningApplicationPtr> old;
  {
    std::lock_guard lock(mutex_);
    // catchUp() can apply a newer look while older ones still wait on the main executor, and these
    // must not undo it: after look 7, look 6 is dropped. An equal look is applied again.
    if (snap.look < appliedLook_) {
      logger().debug("look " + std::to_string(snap.look) + " arrived after look " +
                     std::to_string(appliedLook_) + ": dropped");
      return;
    }
    appliedLook_ = snap.look;
    old = running_;
    for (std::size_t i = 0; i < snap.applications.size(); ++i)
      next.push_back(objectFor(snap.applications[i], snap.states[i]));
  }
  auto contains = [](const auto& list, const NSRunningApplicationPtr& app) {
    return std::find(list.begin(), list.end(), app) != list.end();
  };

  // Terminations: a removal of the elements that left, then their terminated flag.
  platform::IndexSet removedIndexes;
  std::vector<NSRunningApplicationPtr> removed, kept;
  for (std::size_t i = 0; i < old.size(); ++i) {
    // Objects are compared by identity. A reused pid appears as two different objects, so it
    // counts as one removal and one launch.
    if (contains(next, old[i])) {
      kept.push_back(old[i]);
    } else {
      removedIndexes.insert(i);
      removed.push_back(old[i]);
    }
  }
  if (!removed.empty()) {
    // The indexes are positions in the list before the removal: when [A, B, C] loses B, the index
    // is 1 and the list becomes [A, C].
    changeElements("runningApplications", platform::KeyValueChange::removal, removedIndexes,
                   removed, std::any(), [&] {
                     std::lock_guard lock(mutex_);
                     running_ = kept;
                   });
  }

  // Launches: appended, in the window manager's order.
  std::vector<NSRunningApplicationPtr> launched;
  for (auto& app : next)
    if (!contains(kept, app)) launched.push_back(app);
  if (!launched.empty()) {
    platform::IndexSet indexes;
    // The list equals `kept` at this point, so new elements follow it: with two kept and three
    // launched, the indexes are 2, 3 and 4.
    for (std::size_t i = 0; i < launched.size(); ++i) indexes.insert(kept.size() + i);
    changeElements("runningApplications", platform::KeyValueChange::insertion, indexes, std::any(),
                   launched, [&] {
                     std::lock_guard lock(mutex_);
                     running_.insert(running_.end(), launched.begin(), launched.end());
                   });
  }

  // The own object is left out because its state is set below from the frontmost application
  // alone. The snapshot's state would show it as not launched while it has no windows.
  for (std::size_t i = 0; i < next.size(); ++i)
    if (next[i] != current_) next[i]->update(snap.states[i]);

  // Searches the objects of this snapshot, so a pid that it does not list gives null, and there is
  // then no frontmost application or owner.
  auto find = [&](pid_t pid) -> NSRunningApplicationPtr {
    if (pid <= 0) return nullptr;
    if (pid == current_->processIdentifier()) return current_;
    for (auto& app : next)
      if (app->processIdentifier() == pid) return app;
    return nullptr;
  };
  auto frontmost = find(snap.frontmostPid);
  auto owner = find(snap.menuBarOwnerPid);
  NSRunningApplicationPtr previousFront;
  {
    std::lock_guard lock(mutex_);
    previousFront = frontmost_;
  }
  {
    auto s = NSRunningApplication::State{};
    s.active = current_ == frontmost;
    current_->update(s);
  }
  // The key changes before the notifications go out, so a listener that reads frontmostApplication
  // gets the new value. The deactivation is posted before the activation.
  if (previousFront != frontmost) {
    changeValue("frontmostApplication", [&] {
      std::lock_guard lock(mutex_);
      frontmost_ = frontmost;
    });
    if (previousFront) post(kWorkspaceDidDeactivateApplication, previousFront);
    if (frontmost) post(kWorkspaceDidActivateApplication, frontmost);
  }
  bool ownerChanged;
  {
    std::lock_guard lock(mutex_);
    ownerChanged = menuBarOwner_ != owner;
  }
  if (ownerChanged) {
    changeValue("menuBarOwningApplication", [&] {
      std::lock_guard lock(mutex_);
      menuBarOwner_ = owner;
    });
  }

  for (auto& app : removed) {
    // update() takes a whole state, so the last known values are copied over. Only `terminated` is
    // raised, and `active` falls back to false.
    auto s = NSRunningApplication::State{};
    s.finishedLaunching = app->isFinishedLaunching();
    s.activationPolicy = app->activationPolicy();
    s.hidden = app->isHidden();
    s.terminated = true;
    app->update(s);
    post(kWorkspaceDidTerminateApplication, app);
  }
  // Posted last, when the new objects are in the list and hold their state.
  for (auto& app : launched) post(kWorkspaceDidLaunchApplication, app);
}

// Opens a stream of the notifications with this name, or of all of them when the name is empty.
// The stream is registered before it is returned, so a notification posted afterwards reaches it.
platform::AsyncStream<WorkspaceNotification> NSWorkspace::notifications(std::string name) {
  auto [stream, continuation] = platform::AsyncStream<WorkspaceNotification>::makeStream();
  std::lock_guard lock(centreMutex_);
  // Ended streams are swept here rather than in their termination handler, which may run while
  // post() holds the lock.
  std::erase_if(centre_, [](auto& entry) { return entry.second.isTerminated(); });
  centre_.emplace_back(std::move(name), continuation);
  // A structured binding is not moved implicitly on return, hence the std::move.
  return std::move(stream);
}

// Holds centreMutex_ through the loop, so that notifications() cannot add or erase entries while
// they are visited.
void NSWorkspace::post(std::string_view name, const NSRunningApplicationPtr& app) {
  std::lock_guard lock(centreMutex_);
  for (auto& [wanted, continuation] : centre_)
    if (wanted.empty() || wanted == name) continuation.yield({std::string(name), app});
}

}  // namespace QuorKit
