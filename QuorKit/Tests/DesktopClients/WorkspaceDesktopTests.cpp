#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspace.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/X11Requests.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/Front.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros break other headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using desktoptest::Collector;
using desktoptest::pumpUntil;
using platform::KeyValueObservingOptions;
using QuorKit::KeyValueObservedChange;
using QuorKit::NSRunningApplicationPtr;
namespace x11 = platform::x11;

constexpr auto kInitialOldNew = platform::keyValueObservingOptions(7);
constexpr auto kInitialNew = platform::keyValueObservingOptions(5);

void runMainQueue() {
  platform::fallbackMainExecutor().runUntilIdle();
}

bool serverListsAWindowOf(pid_t pid) {
  auto c = x11::Connection::open();
  return c && !QuorKit::windowsOfProcess(*c, pid, false).empty();
}

// Both applications for the whole program: starting them dominates the run time.
struct Apps {
  testsupport::AppProcess mousepad = testsupport::startMousepad();
  testsupport::AppProcess sample = testsupport::startSampleApp();
};
Apps& apps() {
  static Apps a;
  return a;
}

TEST(WorkspaceWithoutHistory, MenuBarOwnerIsTheActiveWindowsApplicationOrTheTopmostOther) {
  auto& a = apps();
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(testsupport::bringToFront(a.mousepad.pid()));

  EXPECT_EQ(x11::menuBarOwningPid(*c, getpid()), a.mousepad.pid());
  // When the active window is the caller's own, the topmost other window owns the menu bar.
  ASSERT_TRUE(testsupport::bringToFront(a.sample.pid()));
  EXPECT_EQ(x11::menuBarOwningPid(*c, a.sample.pid()), a.mousepad.pid());

  // The workspace has not followed the desktop yet: it asks the server directly.
  auto workspace = QuorKit::NSWorkspaceClient::liveValue();
  auto owner = workspace.menuBarOwningApplication();
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->processIdentifier(), a.sample.pid());

  // One application is described as the list describes it, whether it declares its desktop
  // entry (mousepad, looked up by that id) or is matched against every installed entry.
  auto listed = workspace.runningApplications();
  for (pid_t pid : {a.mousepad.pid(), a.sample.pid()}) {
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&](const auto& app) { return app->processIdentifier() == pid; });
    ASSERT_NE(it, listed.end()) << pid;
    auto one = QuorKit::NSWorkspace::shared().applicationWithProcessIdentifier(pid);
    ASSERT_TRUE(one) << pid;
    EXPECT_EQ(one->bundleIdentifier(), (*it)->bundleIdentifier());
    EXPECT_EQ(one->localizedName(), (*it)->localizedName());
    EXPECT_EQ(one->bundleURL(), (*it)->bundleURL());
    EXPECT_EQ(one->executableURL(), (*it)->executableURL());
  }
  auto mousepad = QuorKit::NSWorkspace::shared().applicationWithProcessIdentifier(a.mousepad.pid());
  EXPECT_EQ(mousepad->bundleIdentifier(), "org.xfce.mousepad");
  EXPECT_TRUE(mousepad->bundleURL());
  EXPECT_FALSE(QuorKit::NSWorkspace::shared().isFollowing());
}

TEST(WorkspaceDesktop, ActivationChangesFrontmostAndMenuBarOwnerAndTheStreamsReportIt) {
  auto& a = apps();
  auto workspace = QuorKit::NSWorkspaceClient::liveValue();
  auto running = QuorKit::NSRunningApplicationClient::liveValue();

  Collector<KeyValueObservedChange<NSRunningApplicationPtr>> front(
      workspace.frontmostApplicationChanges(kInitialOldNew));
  Collector<KeyValueObservedChange<NSRunningApplicationPtr>> owner(
      workspace.menuBarOwningApplicationChanges(kInitialOldNew));
  Collector<KeyValueObservedChange<std::vector<NSRunningApplicationPtr>>> list(
      workspace.runningApplicationsChanges(kInitialNew));

  // The initial records are there at once and describe the desktop as it is.
  ASSERT_GE(list.items().size(), 1u);
  auto& initialList = *list.items().front().newValue;
  auto mousepad = running.initWithPID(a.mousepad.pid());
  auto sample = running.initWithPID(a.sample.pid());
  ASSERT_TRUE(mousepad && sample);
  EXPECT_NE(std::find(initialList.begin(), initialList.end(), mousepad), initialList.end());
  EXPECT_NE(std::find(initialList.begin(), initialList.end(), sample), initialList.end());
  EXPECT_EQ(mousepad->bundleIdentifier(), "org.xfce.mousepad");
  EXPECT_EQ(mousepad->localizedName(), "Mousepad");
  ASSERT_TRUE(mousepad->bundleURL());
  EXPECT_TRUE(mousepad->bundleURL()->toLocalFile().endsWith("org.xfce.mousepad.desktop"));
  ASSERT_EQ(front.items().size(), 1u);
  EXPECT_FALSE(front.items()[0].oldValue);

  // Activate mousepad, then the sample application.
  ASSERT_TRUE(running.activate(mousepad, 0));
  ASSERT_TRUE(pumpUntil([&] { return workspace.frontmostApplication() == mousepad; }));
  EXPECT_EQ(workspace.menuBarOwningApplication(), mousepad);
  ASSERT_TRUE(running.activate(sample, 0));
  ASSERT_TRUE(pumpUntil([&] { return workspace.frontmostApplication() == sample; }));
  EXPECT_EQ(workspace.menuBarOwningApplication(), sample);
  EXPECT_TRUE(sample->isActive());
  EXPECT_FALSE(mousepad->isActive());

  auto sawChange = [&](const auto& items, const NSRunningApplicationPtr& from,
                       const NSRunningApplicationPtr& to) {
    return std::any_of(items.begin(), items.end(), [&](const auto& change) {
      return change.oldValue && *change.oldValue == from && change.newValue &&
             *change.newValue == to;
    });
  };
  // The streams deliver through the event loop, possibly after the property read above.
  EXPECT_TRUE(pumpUntil([&] { return sawChange(front.items(), mousepad, sample); }));
  EXPECT_TRUE(pumpUntil([&] { return sawChange(owner.items(), mousepad, sample); }));
  // Every record of these streams carries a present new value (initial, old and new asked for).
  for (const auto& change : owner.items()) EXPECT_TRUE(change.newValue.has_value());
}

// A window of this process, which can never own the menu bar (a panel of Tavrel's own, say).
class OwnWindow final {
 public:
  explicit OwnWindow(x11::Connection& c) : c_(c) {
    Display* d = c.display();
    window_ = XCreateSimpleWindow(d, c.root(), 0, 0, 200, 100, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, window_);
    XSync(d, False);
  }
  ~OwnWindow() {
    XDestroyWindow(c_.display(), window_);
    XSync(c_.display(), False);
  }
  Window window() const { return window_; }

 private:
  x11::Connection& c_;
  Window window_ = 0;
};

// The application brought to the front owns the menu bar even when a window of our own takes the
// focus from it at once, before the follower has looked: the hot key pressed right after
// switching applications must open the panel over the new one.
TEST(WorkspaceDesktop, AnApplicationActiveOnlyForAMomentStillOwnsTheMenuBar) {
  auto& a = apps();
  auto workspace = QuorKit::NSWorkspaceClient::liveValue();
  ASSERT_TRUE(QuorKit::NSWorkspace::shared().follow());
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  OwnWindow own(*c);
  ASSERT_TRUE(pumpUntil([&] {
    auto list = x11::clientList(*c);
    return std::find(list.begin(), list.end(), own.window()) != list.end();
  }));
  std::optional<Window> mousepad, sample;
  for (Window w : x11::clientList(*c)) {
    const auto pid = x11::windowPid(*c, w);
    if (pid == a.mousepad.pid()) mousepad = w;
    if (pid == a.sample.pid()) sample = w;
  }
  ASSERT_TRUE(mousepad && sample);

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(testsupport::bringToFront(*c, *mousepad, {.between = runMainQueue}));
    ASSERT_TRUE(pumpUntil([&] {
      auto owner = workspace.menuBarOwningApplication();
      return owner && owner->processIdentifier() == a.mousepad.pid();
    }));
    // Both requests in one go: the window manager handles them before the follower reads.
    XGrabServer(c->display());
    x11::requestActivation(*c, *sample);
    x11::requestActivation(*c, own.window());
    XUngrabServer(c->display());
    XFlush(c->display());
    ASSERT_TRUE(pumpUntil([&] { return x11::activeWindow(*c) == own.window(); }));
    EXPECT_TRUE(pumpUntil([&] {
      auto owner = workspace.menuBarOwningApplication();
      return owner && owner->processIdentifier() == a.sample.pid();
    })) << "round "
        << round;
  }
}

// Has the desktop follower look again without a change of the front window: a change of the
// root's stacking list (nothing appended) is one of the changes it looks after.
void touchStackingList(x11::Connection& c) {
  XChangeProperty(c.display(), c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, 32,
                  PropModeAppend, nullptr, 0);
  XFlush(c.display());
}

// A hot-key press comes with the process of the window active at the key. The workspace catches
// up with it there and then: the follower's own snapshot travels through the main executor (not
// run between the activation and the check here) and can reach the panel after the press. A
// snapshot the follower took before the activation, still on its way when the workspace caught
// up, changes nothing when it arrives: it named the application in front before.
TEST(WorkspaceDesktop, CatchingUpWithTheActiveWindowsProcessNamesItsOwnerAtOnceAndKeepsIt) {
  auto& a = apps();
  auto& workspace = QuorKit::NSWorkspace::shared();
  ASSERT_TRUE(workspace.follow());
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  std::map<pid_t, Window> windows;
  for (Window w : x11::clientList(*c)) {
    if (const auto pid = x11::windowPid(*c, w)) windows[*pid] = w;
  }
  ASSERT_TRUE(windows.count(a.mousepad.pid()) && windows.count(a.sample.pid()));
  const auto ownerIs = [&](pid_t pid) {
    const auto owner = workspace.menuBarOwningApplication();
    return owner && owner->processIdentifier() == pid;
  };
  auto& mainQueue = platform::fallbackMainExecutor();

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const pid_t before = round % 2 ? a.sample.pid() : a.mousepad.pid();
    const pid_t next = round % 2 ? a.mousepad.pid() : a.sample.pid();
    ASSERT_TRUE(testsupport::bringToFront(*c, windows[before], {.between = runMainQueue}));
    ASSERT_TRUE(pumpUntil([&] { return ownerIs(before); }));
    // A look while that application is still in front, left on the main executor.
    mainQueue.runUntilIdle();
    touchStackingList(*c);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mainQueue.pendingCount() > 0; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(0)));

    ASSERT_TRUE(x11::requestActivation(*c, windows[next]));
    XFlush(c->display());
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11::activeWindow(*c) == windows[next]; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(0)));
    workspace.catchUp(next);
    EXPECT_TRUE(ownerIs(next));
    // What was posted before, and the follower's word of the activation: never the one before.
    while (mainQueue.runOne()) {
      if (!ownerIs(next)) ADD_FAILURE() << "a look taken before the catch-up named the owner";
    }
    ASSERT_TRUE(pumpUntil([&] { return ownerIs(next); }));
  }
}

TEST(WorkspaceDesktop, HidingAndTerminationReachTheBoolStreams) {
  auto& a = apps();
  auto workspace = QuorKit::NSWorkspaceClient::liveValue();
  auto running = QuorKit::NSRunningApplicationClient::liveValue();
  auto list = workspace.runningApplications();  // follows from the test before, or starts now
  ASSERT_TRUE(QuorKit::NSWorkspace::shared().follow());

  auto extra = testsupport::startMousepad();
  // A loaded machine may take long to show the window; the follower has its usual time after.
  ASSERT_TRUE(
      pumpUntil([&] { return serverListsAWindowOf(extra.pid()); }, std::chrono::seconds(30)))
      << "mousepad showed no window";
  // The workspace's own object for it, which the follower keeps up to date.
  NSRunningApplicationPtr app;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& candidate : workspace.runningApplications())
      if (candidate->processIdentifier() == extra.pid()) app = candidate;
    return app && app->isFinishedLaunching();
  })) << "the server lists mousepad's window; the workspace "
      << (app ? "has no window of it" : "does not list it");
  Collector<KeyValueObservedChange<bool>> hidden(
      running.boolChanges(app, QuorKit::kHiddenKeyPath, platform::keyValueObservingOptions(1)));
  Collector<KeyValueObservedChange<bool>> terminated(
      running.boolChanges(app, QuorKit::kTerminatedKeyPath, platform::keyValueObservingOptions(1)));
  Collector<KeyValueObservedChange<std::vector<NSRunningApplicationPtr>>> changes(
      workspace.runningApplicationsChanges(platform::keyValueObservingOptions(1)));

  auto hideAction = running.hide(app);
  EXPECT_FALSE(app->isHidden());  // making the action hides nothing
  ASSERT_TRUE(hideAction());
  ASSERT_TRUE(pumpUntil([&] { return app->isHidden(); }));
  ASSERT_TRUE(running.unhide(app));
  ASSERT_TRUE(pumpUntil([&] { return !app->isHidden(); }));
  ASSERT_GE(hidden.items().size(), 2u);
  EXPECT_EQ(hidden.items()[0].newValue, true);
  EXPECT_EQ(hidden.items()[1].newValue, false);

  ASSERT_TRUE(running.forceTerminate(app));
  ASSERT_TRUE(pumpUntil([&] { return app->isTerminated(); }));
  ASSERT_EQ(terminated.items().size(), 1u);
  EXPECT_EQ(terminated.items()[0].newValue, true);
  // A termination is a removal without a new value.
  ASSERT_FALSE(changes.items().empty());
  EXPECT_EQ(changes.items().back().kind, platform::KeyValueChange::removal);
  EXPECT_FALSE(changes.items().back().newValue);
  (void)a;
}

}  // namespace
