// The menu-bar owner as the desktop follower computes it when its thread runs late, as on a loaded
// machine: the window manager's active window holds only the latest value, so what happened in
// between must come from events.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/DesktopFollower.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Tests/TestWindows.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"
#include "TestSupport/WindowManager.h"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;
using namespace testwindows;

// Gives the focus to `w`, which the window manager does not manage: it then names no active
// window.
bool focusUnmanaged(Connection& c, Window w) {
  return testsupport::waitUntil(
      [&] {
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(c.display(), &focus, &revertTo);
        // The window manager may still give the focus to a window it mapped before (on a loaded
        // machine, after this asked for it): asked again until it stays.
        if (focus != w) XSetInputFocus(c.display(), w, RevertToParent, CurrentTime);
        return focus == w && !activeWindow(c);
      },
      kDeadline);
}

// Writes a root window property of the window manager's (the active window, the client list), as
// it would: the tests that stop it play its part.
void writeRootWindows(Connection& c, const char* property, const std::vector<Window>& windows) {
  XChangeProperty(c.display(), c.root(), c.atom(property), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(windows.data()), int(windows.size()));
  XSync(c.display(), False);
}

// Whether the pointer is inside `w`, seen from the root down through the windows that hold it.
bool pointerWithin(Connection& c, Window w) {
  for (Window at = c.root(); at != None;) {
    if (at == w) return true;
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask;
    if (!XQueryPointer(c.display(), at, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
    at = child;
  }
  return false;
}

// Moves the pointer to the middle of `w`, again and again until it is inside (the window may
// still be moving).
bool movePointerOver(Connection& c, Window w) {
  return testsupport::waitUntil(
      [&] {
        XWindowAttributes a;
        if (!XGetWindowAttributes(c.display(), w, &a)) return false;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(c.display(), w, c.root(), a.width / 2, a.height / 2, &x, &y, &child);
        XWarpPointer(c.display(), None, c.root(), 0, 0, 0, 0, x, y);
        return pointerWithin(c, w);
      },
      kDeadline);
}

// The keyboard grab a global hot key holds while its key is down, as XGrabKey's active grab.
class KeyboardGrab final {
 public:
  explicit KeyboardGrab(Connection& c) : c_(c) {
    grabbed_ = XGrabKeyboard(c.display(), c.root(), False, GrabModeAsync, GrabModeAsync,
                             CurrentTime) == GrabSuccess;
    XSync(c.display(), False);
  }
  ~KeyboardGrab() {
    XUngrabKeyboard(c_.display(), CurrentTime);
    XSync(c_.display(), False);
  }
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;
  bool grabbed() const { return grabbed_; }

 private:
  Connection& c_;
  bool grabbed_ = false;
};

// A follower whose thread can be held inside its change handler, as a busy machine holds it: the
// handler blocks on the first snapshot that names `holdAtOwner` until `release()`.
class HeldFollower final {
 public:
  explicit HeldFollower(pid_t holdAtOwner) : holdAtOwner_(holdAtOwner) {
    follower_ =
        DesktopFollower::start(getpid(), [this](DesktopSnapshot s) { deliver(std::move(s)); });
    if (follower_) follower_->snapshot();
  }
  ~HeldFollower() {
    release();
    follower_.reset();
  }
  HeldFollower(const HeldFollower&) = delete;
  HeldFollower& operator=(const HeldFollower&) = delete;

  bool started() const { return follower_ != nullptr; }
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    releasedAt_ = delivered_.size();
    changed_.notify_all();
  }
  // Releases the follower, which settles at once on its own thread (the hot key), before it takes
  // any event that came while it was held; answers the settle's snapshot.
  std::optional<DesktopSnapshot> releaseSettling() {
    {
      std::lock_guard lock(mutex_);
      settleOnRelease_ = true;
    }
    release();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return settled_.has_value(); });
    return settled_;
  }
  std::size_t deliveredCount() {
    std::lock_guard lock(mutex_);
    return delivered_.size();
  }
  bool waitForDeliveredCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return delivered_.size() >= count; });
  }
  // The first snapshot computed after the release in which `pid` is in front (0: no window).
  std::optional<DesktopSnapshot> waitForFrontAfterRelease(pid_t pid) {
    std::unique_lock lock(mutex_);
    std::optional<DesktopSnapshot> found;
    changed_.wait_for(lock, kDeadline, [&] {
      for (auto i = releasedAt_; i < delivered_.size(); ++i)
        if (delivered_[i].frontmostPid == pid) return (found = delivered_[i]).has_value();
      return false;
    });
    return found;
  }

 private:
  void deliver(DesktopSnapshot s) {
    std::unique_lock lock(mutex_);
    const bool hold = !released_ && s.menuBarOwnerPid == holdAtOwner_;
    delivered_.push_back(std::move(s));
    held_ = held_ || hold;
    changed_.notify_all();
    if (!hold) return;
    changed_.wait(lock, [&] { return released_; });
    if (!settleOnRelease_) return;
    lock.unlock();
    auto settled = follower_->settle();  // on the follower's thread: runs at once
    lock.lock();
    settled_ = std::move(settled);
    changed_.notify_all();
  }

  pid_t holdAtOwner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DesktopSnapshot> delivered_;
  std::size_t releasedAt_ = 0;
  bool held_ = false;
  bool released_ = false;
  bool settleOnRelease_ = false;
  std::optional<DesktopSnapshot> settled_;
  std::unique_ptr<DesktopFollower> follower_;
};

// The follower keeps what it read of each client window until the window says otherwise: a look
// after a change of its properties sees the change, one after its end sees it gone.
TEST(DesktopFollower, ALookSeesWhatChangedOfAWindowReadBefore) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  // Once an application's window is listed, the window manager takes up new windows as they map.
  auto mousepad = testsupport::startMousepad();
  waitForClientWindow(*c, mousepad.pid());
  auto window = std::make_unique<TestWindow>(*c, WindowKind::listed);
  ASSERT_TRUE(window->waitUntilListed());
  auto follower = DesktopFollower::start(getpid(), [](DesktopSnapshot) {});
  ASSERT_TRUE(follower);
  auto ownApplication = [&]() -> std::optional<ApplicationSnapshot> {
    for (auto& a : follower->snapshot().applications)
      if (a.pid == getpid()) return a;
    return std::nullopt;
  };
  auto setClass = [&](const char* name) {
    XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(name)};
    XSetClassHint(c->display(), window->id(), &hint);
    XSync(c->display(), False);
  };

  setClass("First");
  ASSERT_TRUE(ownApplication());
  EXPECT_EQ(ownApplication()->name, "First");
  setClass("Second");
  EXPECT_EQ(ownApplication()->name, "Second");
  const long dock = long(c->atom("_NET_WM_WINDOW_TYPE_DOCK"));
  XChangeProperty(c->display(), window->id(), c->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  XSync(c->display(), False);
  EXPECT_FALSE(ownApplication()) << "a dock is no application";

  window = std::make_unique<TestWindow>(*c, WindowKind::listed);
  ASSERT_TRUE(window->waitUntilListed());
  setClass("Third");
  ASSERT_TRUE(ownApplication());
  EXPECT_EQ(ownApplication()->name, "Third");
  // Withdrawn, as Tavrel's panel is while hidden, changed meanwhile, and shown again.
  XUnmapWindow(c->display(), window->id());
  XSync(c->display(), False);
  ASSERT_TRUE(testsupport::waitUntil([&] { return !ownApplication(); }, kDeadline));
  setClass("Fourth");
  XMapWindow(c->display(), window->id());
  ASSERT_TRUE(window->waitUntilListed());
  ASSERT_TRUE(ownApplication());
  EXPECT_EQ(ownApplication()->name, "Fourth");
  window.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !ownApplication(); }, kDeadline));
}

// The window manager names no active window for a moment while the focus goes from one
// application to another, and while the focus is in a window it does not manage. The window with
// the focus is in front then: a look in that moment reports no desktop between two applications.
TEST(DesktopFollower, WithNoActiveWindowTheApplicationWithTheFocusIsInFront) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  auto mousepad = testsupport::startMousepad();
  ASSERT_TRUE(activate(*c, waitForClientWindow(*c, mousepad.pid())));
  TestWindow unmanaged(*c, WindowKind::unmanaged, mousepad.pid());
  auto follower = DesktopFollower::start(getpid(), [](DesktopSnapshot) {});
  ASSERT_TRUE(follower);
  ASSERT_EQ(follower->snapshot().frontmostPid, mousepad.pid());

  ASSERT_TRUE(focusUnmanaged(*c, unmanaged.id()));
  const DesktopSnapshot snap = follower->snapshot();
  EXPECT_EQ(snap.frontmostPid, mousepad.pid());
  EXPECT_EQ(snap.menuBarOwnerPid, mousepad.pid());
}

// While the follower is held, the person activates another window and at once Tavrel's own (the
// hot key opening the panel): by the time the follower reads the active window it is Tavrel's.
// What was activated in between decides, as it would have, had the follower kept up.
TEST(DesktopFollowerLate, TheWindowActivatedJustBeforeTavrelsOwnDecidesTheMenuBarOwner) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  auto mousepad = testsupport::startMousepad();
  auto sample = testsupport::startSampleApp();
  const Window mousepadWindow = waitForClientWindow(*c, mousepad.pid());
  const Window sampleWindow = waitForClientWindow(*c, sample.pid());
  TestWindow desktop(*c, WindowKind::desktop);
  TestWindow panel(*c, WindowKind::listed);
  TestWindow unmanagedPanel(*c, WindowKind::unmanaged);
  TestWindow plainMousepad(*c, WindowKind::listed, mousepad.pid());
  TestWindow plainSample(*c, WindowKind::listed, sample.pid());
  for (auto* w : {&desktop, &panel, &plainMousepad, &plainSample})
    ASSERT_TRUE(w->waitUntilListed());
  // Side by side, so that the pointer can rest on one application while another is in front.
  XMoveResizeWindow(c->display(), mousepadWindow, 40, 300, 560, 500);
  XMoveResizeWindow(c->display(), sampleWindow, 680, 300, 560, 500);
  XMoveWindow(c->display(), panel.id(), 40, 40);

  // The window in front before the follower starts, the one it sees next (and is held at), the
  // one activated while it is held, and how Tavrel's window comes to the front. GTK and Qt
  // windows both ask for the window manager's take-focus message and answer it each in their own
  // way. The hot key's grab, held while the panel comes up, sends the window under the pointer a
  // focus event of its own that moves no focus. A window the window manager has not taken up yet
  // can hold the focus while the window manager names no active window.
  enum class PanelUp { activated, activatedWhileHotKeyHeldOverSeenWindow, focusedUnmanaged };
  const struct {
    const char* name;
    Window before;
    Window seen;
    pid_t seenOwner;
    Window between;  // None: nothing
    PanelUp panelUp;
    pid_t owner;
  } cases[] = {
      {"a Qt application", sampleWindow, mousepadWindow, mousepad.pid(), sampleWindow,
       PanelUp::activated, sample.pid()},
      {"a GTK application", mousepadWindow, sampleWindow, sample.pid(), mousepadWindow,
       PanelUp::activated, mousepad.pid()},
      {"the desktop window", sampleWindow, mousepadWindow, mousepad.pid(), desktop.id(),
       PanelUp::activated, 0},
      {"an application, the hot key held over the previous one", sampleWindow, mousepadWindow,
       mousepad.pid(), sampleWindow, PanelUp::activatedWhileHotKeyHeldOverSeenWindow, sample.pid()},
      {"an application, then Tavrel's window not yet managed", plainSample.id(), plainMousepad.id(),
       mousepad.pid(), plainSample.id(), PanelUp::focusedUnmanaged, sample.pid()},
      {"nothing, then Tavrel's window not yet managed", plainSample.id(), plainMousepad.id(),
       mousepad.pid(), None, PanelUp::focusedUnmanaged, mousepad.pid()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(activate(*c, row.before));
    HeldFollower follower(row.seenOwner);
    ASSERT_TRUE(follower.started());
    ASSERT_TRUE(activate(*c, row.seen));
    ASSERT_TRUE(follower.waitUntilHeld());

    if (row.between != None) {
      ASSERT_TRUE(activate(*c, row.between));
    }
    switch (row.panelUp) {
      case PanelUp::activated:
        ASSERT_TRUE(activate(*c, panel.id()));
        break;
      case PanelUp::activatedWhileHotKeyHeldOverSeenWindow: {
        ASSERT_TRUE(movePointerOver(*c, row.seen));
        KeyboardGrab hotKey(*c);
        ASSERT_TRUE(hotKey.grabbed());
        ASSERT_TRUE(activate(*c, panel.id()));
        break;
      }
      case PanelUp::focusedUnmanaged:
        ASSERT_TRUE(focusUnmanaged(*c, unmanagedPanel.id()));
        break;
    }
    follower.release();

    // Tavrel in front, whether the window manager names its window or its window has the focus.
    auto snap = follower.waitForFrontAfterRelease(getpid());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->menuBarOwnerPid, row.owner);
  }
}

// While the follower is held, the application in front is minimised, the focus goes nowhere (no
// focus event says so) and Tavrel's window comes up. Nothing of the application is in front any
// more: it owns no menu bar, and the panel shows the desktop's.
TEST(DesktopFollowerLate, AnOwnerMinimisedJustBeforeTavrelsOwnOwnsNoMenuBar) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  auto mousepad = testsupport::startMousepad();
  const Window mousepadWindow = waitForClientWindow(*c, mousepad.pid());
  auto before = std::make_unique<TestWindow>(*c, WindowKind::listed, getppid());
  ASSERT_TRUE(before->waitUntilListed());
  ASSERT_TRUE(activate(*c, before->id()));
  HeldFollower follower(mousepad.pid());
  ASSERT_TRUE(follower.started());
  ASSERT_TRUE(activate(*c, mousepadWindow));
  ASSERT_TRUE(follower.waitUntilHeld());

  before.reset();
  ASSERT_TRUE(requestMinimize(*c, mousepadWindow));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !activeWindow(*c); }, kDeadline));
  TestWindow panel(*c, WindowKind::listed);
  ASSERT_TRUE(panel.waitUntilListed());
  ASSERT_TRUE(activate(*c, panel.id()));
  follower.release();

  auto snap = follower.waitForFrontAfterRelease(getpid());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->menuBarOwnerPid, 0);
}

// The follower looks while the focus has gone to another application and the window manager has
// not said so yet (it names the window it activated once it sees the focus there); then Tavrel's
// window comes up. The focus the manager had not reported decides, as the activation would have.
TEST(DesktopFollowerLate, AFocusTheManagerHadNotReportedAtALookDecidesWhenTavrelsWindowComesUp) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager) << "no window manager in this session";
  auto mousepad = testsupport::startMousepad();
  auto sample = testsupport::startSampleApp();
  const Window mousepadWindow = waitForClientWindow(*c, mousepad.pid());
  const Window sampleWindow = waitForClientWindow(*c, sample.pid());
  TestWindow panel(*c, WindowKind::listed);
  ASSERT_TRUE(panel.waitUntilListed());
  ASSERT_TRUE(activate(*c, mousepadWindow));
  HeldFollower follower(-1);  // never held
  ASSERT_TRUE(follower.started());
  follower.release();

  testsupport::FrozenWindowManager frozen(*manager);
  // What the window manager does, one step at a time: the focus to the sample; a look while the
  // active window still names mousepad; then Tavrel's window active with the focus.
  auto setActive = [&](Window w) { writeRootWindows(*c, "_NET_ACTIVE_WINDOW", {w}); };
  const std::size_t before = follower.deliveredCount();
  XSetInputFocus(c->display(), sampleWindow, RevertToParent, CurrentTime);
  setActive(mousepadWindow);
  ASSERT_TRUE(follower.waitForDeliveredCount(before + 1)) << "the follower did not look";
  XSetInputFocus(c->display(), panel.id(), RevertToParent, CurrentTime);
  setActive(panel.id());

  auto snap = follower.waitForFrontAfterRelease(getpid());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->menuBarOwnerPid, sample.pid());
}

// While the follower is held, mousepad answers the take-focus message late (its FocusIn comes after
// the focus had gone to the panel), and a new application's window takes the focus before the
// follower watches it (the window manager focuses it as it maps it, before the client list names
// it). The follower's next look sees the new window in front; then the panel comes up. The new
// application owns the menu bar, as that look said, not mousepad, whose FocusIn came before.
TEST(DesktopFollowerLate, ANewWindowFocusedBeforeItIsWatchedIsFocusedAfterOlderFocusEvents) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager) << "no window manager in this session";
  auto mousepad = testsupport::startMousepad();
  const Window mousepadWindow = waitForClientWindow(*c, mousepad.pid());
  TestWindow panel(*c, WindowKind::listed);
  ASSERT_TRUE(panel.waitUntilListed());
  ASSERT_TRUE(activate(*c, panel.id()));
  HeldFollower follower(mousepad.pid());
  ASSERT_TRUE(follower.started());
  ASSERT_TRUE(activate(*c, mousepadWindow));
  ASSERT_TRUE(follower.waitUntilHeld());

  testsupport::FrozenWindowManager frozen(*manager);
  const std::vector<Window> listed = clientList(*c);
  // Declared after `frozen`: the list is the manager's again before it runs on.
  struct ListRestored {
    Connection& c;
    const std::vector<Window>& listed;
    ~ListRestored() { writeRootWindows(c, "_NET_CLIENT_LIST", listed); }
  } restored{*c, listed};
  auto focus = [&](Window w) {
    XSetInputFocus(c->display(), w, RevertToParent, CurrentTime);
    XSync(c->display(), False);
  };
  focus(panel.id());
  focus(mousepadWindow);
  // The new window (another process's, which can own the menu bar) maps and takes the focus;
  // then the manager lists it and names it active.
  const pid_t newOwner = getppid();
  TestWindow fresh(*c, WindowKind::unmanaged, newOwner);
  focus(fresh.id());
  std::vector<Window> withFresh = listed;
  withFresh.push_back(fresh.id());
  writeRootWindows(*c, "_NET_CLIENT_LIST", withFresh);
  writeRootWindows(*c, "_NET_ACTIVE_WINDOW", {fresh.id()});
  follower.release();

  auto seen = follower.waitForFrontAfterRelease(newOwner);
  ASSERT_TRUE(seen) << "the follower never saw the new window in front";
  ASSERT_EQ(seen->menuBarOwnerPid, newOwner);
  // The hot key: Tavrel's window active with the focus.
  focus(panel.id());
  writeRootWindows(*c, "_NET_ACTIVE_WINDOW", {panel.id()});

  auto snap = follower.waitForFrontAfterRelease(getpid());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->menuBarOwnerPid, newOwner) << "mousepad is " << mousepad.pid();
}

// The hot key as a new application's window comes to the front, before the follower has heard of
// it (it runs late): the window took the focus before it was watched, and mousepad, in front
// before, answered the window manager late (its focus came after the panel's). The follower
// settles at the key from what the server says now. Then mousepad's focus comes once more and the
// panel comes up: the new application stays the owner, as the manager never named mousepad active
// after the key; had it named it, mousepad would own it.
TEST(DesktopFollowerLate, TheHotKeyBeforeTheFollowerHeardOfANewWindowSettlesOnIt) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager) << "no window manager in this session";
  auto mousepad = testsupport::startMousepad();
  const Window mousepadWindow = waitForClientWindow(*c, mousepad.pid());
  TestWindow panel(*c, WindowKind::listed);
  ASSERT_TRUE(panel.waitUntilListed());
  const pid_t newOwner = getppid();  // another process's window, which can own the menu bar
  const struct {
    const char* name;
    bool mousepadNamedActiveAfterTheKey;
    pid_t owner;
  } cases[] = {
      {"mousepad focused, never named active", false, newOwner},
      {"mousepad named active", true, mousepad.pid()},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(activate(*c, panel.id()));
    HeldFollower follower(mousepad.pid());
    ASSERT_TRUE(follower.started());
    ASSERT_TRUE(activate(*c, mousepadWindow));
    ASSERT_TRUE(follower.waitUntilHeld());

    testsupport::FrozenWindowManager frozen(*manager);
    const std::vector<Window> listed = clientList(*c);
    // Declared after `frozen`: the list and the active window are the manager's again before it
    // runs on.
    struct Restored {
      Connection& c;
      const std::vector<Window>& listed;
      Window active;
      ~Restored() {
        writeRootWindows(c, "_NET_CLIENT_LIST", listed);
        writeRootWindows(c, "_NET_ACTIVE_WINDOW", {active});
      }
    } restored{*c, listed, mousepadWindow};
    auto focus = [&](Window w) {
      XSetInputFocus(c->display(), w, RevertToParent, CurrentTime);
      XSync(c->display(), False);
    };
    auto setActive = [&](Window w) { writeRootWindows(*c, "_NET_ACTIVE_WINDOW", {w}); };
    focus(panel.id());
    focus(mousepadWindow);
    TestWindow fresh(*c, WindowKind::unmanaged, newOwner);
    focus(fresh.id());
    std::vector<Window> withFresh = listed;
    withFresh.push_back(fresh.id());
    writeRootWindows(*c, "_NET_CLIENT_LIST", withFresh);
    setActive(fresh.id());

    const auto atKey = follower.releaseSettling();
    ASSERT_TRUE(atKey) << "the follower did not settle";
    EXPECT_EQ(atKey->frontmostPid, newOwner);
    EXPECT_EQ(atKey->menuBarOwnerPid, newOwner);

    focus(mousepadWindow);
    if (row.mousepadNamedActiveAfterTheKey) {
      setActive(mousepadWindow);
      ASSERT_TRUE(follower.waitForFrontAfterRelease(mousepad.pid()))
          << "the follower never saw mousepad in front";
    }
    focus(panel.id());
    setActive(panel.id());
    auto snap = follower.waitForFrontAfterRelease(getpid());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->menuBarOwnerPid, row.owner) << "mousepad is " << mousepad.pid();
  }
}

}  // namespace
}  // namespace platform::x11
