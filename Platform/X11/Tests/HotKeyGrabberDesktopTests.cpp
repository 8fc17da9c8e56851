// The hot-key grabber's press session against the private desktop session's X server and window
// manager: how it tells the press's owner that the keyboard is back with the pressed application,
// and that Return and the modifiers are up.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/FocusReturn.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/HotKeyGrabber.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/Tests/TestWindows.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/PersonPointer.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/WaitUntil.h"
#include "TestSupport/WindowManager.h"

namespace platform::x11 {
namespace {

using namespace testwindows;
using Clock = std::chrono::steady_clock;

// What a press's session answered to whenKeyboardBack, how often, and when.
class KeyboardAnswer final {
 public:
  std::function<void(bool)> receiver() {
    return [state = state_](bool back) {
      std::lock_guard lock(state->mutex);
      ++state->answers;
      state->back = back;
      state->at = Clock::now();
      state->changed.notify_all();
    };
  }
  std::optional<bool> now() const {
    std::lock_guard lock(state_->mutex);
    return state_->back;
  }
  std::optional<bool> wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kDeadline, [&] { return state_->back.has_value(); });
    return state_->back;
  }
  int answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers;
  }
  Clock::time_point at() const {
    std::lock_guard lock(state_->mutex);
    return state_->at;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> back;
    int answers = 0;
    Clock::time_point at{};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class PressKeyboardBack : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = Connection::open();
    ASSERT_TRUE(c_);
    sample_.emplace(testsupport::startSampleApp({.appearTimeout = std::chrono::milliseconds(0)}));
    sampleWindow_ = waitForClientWindow(*c_, sample_->pid());
    grabber_ = HotKeyGrabber::start({});
    ASSERT_TRUE(grabber_);
  }

  // Another window in front, the keyboard with it, as the panel has it before it hides.
  void focusElsewhere() {
    elsewhere_.emplace(*c_, WindowKind::listed);
    ASSERT_TRUE(elsewhere_->waitUntilListed());
    ASSERT_TRUE(activate(*c_, elsewhere_->id()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return keyboardIsWith(*c_, getpid()); }, kDeadline));
  }

  std::unique_ptr<Connection> c_;
  std::optional<testsupport::AppProcess> sample_;
  Window sampleWindow_ = None;
  std::unique_ptr<HotKeyGrabber> grabber_;
  std::optional<TestWindow> elsewhere_;
};

// The answer comes from the focus change itself, well inside the limit: the window manager
// activates a window of the application listed when the press started, or one listed during the
// wait; or the focus moves into the application's window while the manager, stopped, changes
// nothing on the root window (as when it named the application active all along).
TEST_F(PressKeyboardBack, TheSessionAnswersYesOnceTheApplicationHasTheKeyboard) {
  enum class Way { activated, activatedListedLater, focusedWithTheManagerStopped };
  for (const Way way :
       {Way::activated, Way::activatedListedLater, Way::focusedWithTheManagerStopped}) {
    SCOPED_TRACE(static_cast<int>(way));
    focusElsewhere();
    const SharedPressSession press = grabber_->startPress(sample_->pid());
    KeyboardAnswer answer;
    press->whenKeyboardBack(answer.receiver());
    EXPECT_EQ(answer.now(), std::nullopt) << "answered while the keyboard was elsewhere";
    const auto asked = Clock::now();
    std::optional<TestWindow> later;
    std::optional<testsupport::FrozenWindowManager> frozen;
    switch (way) {
      case Way::activated:
        ASSERT_TRUE(requestActivation(*c_, sampleWindow_));
        break;
      case Way::activatedListedLater:
        later.emplace(*c_, WindowKind::listed, sample_->pid());
        ASSERT_TRUE(requestActivation(*c_, later->id()));
        break;
      case Way::focusedWithTheManagerStopped: {
        const auto manager = testsupport::sessionWindowManagerPid();
        ASSERT_TRUE(manager);
        frozen.emplace(*manager);
        XSetInputFocus(c_->display(), sampleWindow_, RevertToParent, CurrentTime);
        XFlush(c_->display());
        break;
      }
    }
    EXPECT_EQ(answer.wait(), true);
    EXPECT_LT(answer.at() - asked, handoff::kFocusReturnLimit);
    EXPECT_TRUE(keyboardIsWith(*c_, sample_->pid()));
    press->end(PressOutcome::refused);
    EXPECT_EQ(answer.answers(), 1);
  }
}

// The focus may be back before the wait begins (the manager was quick): the first look sees it.
TEST_F(PressKeyboardBack, AKeyboardBackAlreadyIsAnsweredAtOnce) {
  ASSERT_TRUE(activate(*c_, sampleWindow_));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return keyboardIsWith(*c_, sample_->pid()); }, kDeadline));
  const SharedPressSession press = grabber_->startPress(sample_->pid());
  KeyboardAnswer answer;
  press->whenKeyboardBack(answer.receiver());
  EXPECT_EQ(answer.now(), true);
  press->end(PressOutcome::refused);
  EXPECT_EQ(answer.answers(), 1);
}

// Between the panel hiding and the application taking the keyboard back, openbox gives the focus to
// a window of its own. A key typed then is the press's: it is typed into the application once the
// press ends, not withheld as one typed into another application.
TEST_F(PressKeyboardBack, AKeyTypedWhileTheWindowManagerHoldsTheFocusGoesToTheApplication) {
  ASSERT_TRUE(activate(*c_, sampleWindow_));
  ASSERT_TRUE(
      testsupport::waitUntil([&] { return keyboardIsWith(*c_, sample_->pid()); }, kDeadline));
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager);
  const auto managersWindow = windowProperty(*c_, c_->root(), "_NET_SUPPORTING_WM_CHECK");
  ASSERT_TRUE(managersWindow) << "the window manager names no window of its own";
  testsupport::PersonKeyboard person(*c_);

  const SharedPressSession press = grabber_->startPress(sample_->pid());
  KeyboardAnswer turn;
  press->whenTurn(turn.receiver());
  ASSERT_EQ(turn.wait(), true);
  XSetInputFocus(c_->display(), *managersWindow, RevertToParent, CurrentTime);
  XSync(c_->display(), False);
  ASSERT_EQ(keyboardFocusPid(*c_), *manager);
  ASSERT_TRUE(person.key(XK_x, true));
  ASSERT_TRUE(person.key(XK_x, false));
  // Two asks of the grabber's thread: between them it reads what the server sent it, the key
  // included, with the focus where the key found it.
  press->whenTurn([](bool) {});
  press->whenTurn([](bool) {});
  XSetInputFocus(c_->display(), sampleWindow_, RevertToParent, CurrentTime);
  XSync(c_->display(), False);
  ASSERT_TRUE(keyboardIsWith(*c_, sample_->pid()));
  EXPECT_EQ(press->end(PressOutcome::refused), 0U) << "the key was withheld";
}

// An application that never takes the keyboard: no at the limit, not before, and the press goes on.
TEST_F(PressKeyboardBack, TheSessionAnswersNoAtTheLimitWhenTheApplicationNeverHasTheKeyboard) {
  focusElsewhere();
  const SharedPressSession press = grabber_->startPress(sample_->pid());
  KeyboardAnswer answer;
  const auto asked = Clock::now();
  press->whenKeyboardBack(answer.receiver());
  EXPECT_EQ(answer.wait(), false);
  EXPECT_GE(answer.at() - asked, handoff::kFocusReturnLimit);
  EXPECT_FALSE(keyboardIsWith(*c_, sample_->pid()));
  // The keyboard that comes back after the answer changes nothing.
  ASSERT_TRUE(activate(*c_, sampleWindow_));
  EXPECT_EQ(press->end(PressOutcome::refused), 0u);
  EXPECT_EQ(answer.answers(), 1);
}

// A press that ends while its owner waits answers no at its end.
TEST_F(PressKeyboardBack, APressEndedDuringTheWaitAnswersNo) {
  focusElsewhere();
  const SharedPressSession press = grabber_->startPress(sample_->pid());
  KeyboardAnswer answer;
  press->whenKeyboardBack(answer.receiver());
  press->end(PressOutcome::cancelled);
  EXPECT_EQ(answer.now(), false);
  EXPECT_EQ(answer.answers(), 1);
}

// Keys typed through XTest, a keyboard no press holds (as the Return of tavrel-cli's command can
// be), let go when the test ends whatever happened.
class XTestKeys final {
 public:
  explicit XTestKeys(Connection& c) : c_(c) {}
  ~XTestKeys() {
    for (const KeySym key : {XK_Return, XK_Shift_L}) fakeKey(c_, key, false);
    XSync(c_.display(), False);
  }
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;
  bool set(KeySym key, bool down) {
    if (!fakeKey(c_, key, down)) return false;
    XSync(c_.display(), False);
    return testsupport::waitUntil([&] { return anyKeyDown(c_, {key}) == down; }, kDeadline);
  }

 private:
  Connection& c_;
};

// The press waits until Return and the modifiers are up on every keyboard, hearing of each key
// let go: yes once the last goes up, well inside the limit; no at the limit while one stays down.
TEST(PressKeysUp, TheSessionAnswersYesOnceReturnIsUpAndNoAtTheLimitWhileShiftStaysDown) {
  const auto c = Connection::open();
  ASSERT_TRUE(c);
  const auto grabber = HotKeyGrabber::start({});
  ASSERT_TRUE(grabber);
  XTestKeys keys(*c);
  {
    ASSERT_TRUE(keys.set(XK_Return, true));
    const SharedPressSession press = grabber->startPress();
    KeyboardAnswer answer;
    press->whenKeysUp(answer.receiver());
    EXPECT_EQ(answer.now(), std::nullopt) << "answered while Return was down";
    const auto asked = Clock::now();
    ASSERT_TRUE(keys.set(XK_Return, false));
    EXPECT_EQ(answer.wait(), true);
    EXPECT_LT(answer.at() - asked, handoff::kKeysUpWait);
    press->end(PressOutcome::refused);
    EXPECT_EQ(answer.answers(), 1);
  }
  {
    ASSERT_TRUE(keys.set(XK_Shift_L, true));
    const SharedPressSession press = grabber->startPress();
    KeyboardAnswer answer;
    const auto asked = Clock::now();
    press->whenKeysUp(answer.receiver());
    EXPECT_EQ(answer.wait(), false);
    EXPECT_GE(answer.at() - asked, handoff::kKeysUpWait);
    EXPECT_TRUE(returnOrModifierDown(*c));
    ASSERT_TRUE(keys.set(XK_Shift_L, false));
    press->end(PressOutcome::refused);
    EXPECT_EQ(answer.answers(), 1);
  }
  // Up already: answered at the first look.
  const SharedPressSession press = grabber->startPress();
  KeyboardAnswer answer;
  press->whenKeysUp(answer.receiver());
  EXPECT_EQ(answer.now(), true);
}

// The buttons the core pointer has down (1 to 5), as X masks.
unsigned coreButtons(Connection& c) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned state = 0;
  XQueryPointer(c.display(), c.root(), &root, &child, &rootX, &rootY, &x, &y, &state);
  return state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

// A press holds the person's pointer with their keyboards: the cursor stays where it is however
// the device moves, a button the person holds as the hold begins (a row's double-click) is let go
// in the core pointer rather than left down there, a click gives the press up as a hot key does
// (once the press's first kQuickPress has passed), and the pointer is the person's again once the
// press has ended.
TEST(PressPointers, APressHoldsThePersonsPointerAndAClickGivesItUp) {
  const auto c = Connection::open();
  ASSERT_TRUE(c);
  testsupport::PersonPointer pointer(*c);
  const auto grabber = HotKeyGrabber::start({});
  ASSERT_TRUE(grabber);
  ASSERT_TRUE(pointer.moveTo(100, 100));
  ASSERT_EQ(pointerPosition(*c), std::pair(100, 100));
  ASSERT_TRUE(pointer.button(1, true));
  ASSERT_EQ(coreButtons(*c), static_cast<unsigned>(Button1Mask));
  {
    const SharedPressSession press = grabber->startPress();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::personKeyboardHeld(*c, pointer.id()); }, kDeadline))
        << "the person's pointer is not held";
    ASSERT_TRUE(pointer.button(1, false));
    EXPECT_TRUE(testsupport::waitUntil([&] { return coreButtons(*c) == 0; }, 5s))
        << "the core pointer keeps the button the person let go";
    ASSERT_TRUE(pointer.moveTo(300, 300));
    EXPECT_TRUE(
        testsupport::holdsFor([&] { return pointerPosition(*c) == std::pair(100, 100); }, 300ms))
        << "the cursor followed a held pointer";
    EXPECT_FALSE(press->personMovedOn());
    ASSERT_TRUE(pointer.button(1, true));
    ASSERT_TRUE(pointer.button(1, false));
    EXPECT_EQ(coreButtons(*c), 0u) << "a click on a held pointer reached the core pointer";
    EXPECT_TRUE(testsupport::waitUntil([&] { return press->personMovedOn(); },
                                       handoff::kQuickPress + kDeadline))
        << "a click did not give the press up";
    press->end(PressOutcome::refused);
  }
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return !testsupport::personKeyboardHeld(*c, pointer.id()); }, kDeadline))
      << "the person's pointer stayed held after the press";
  ASSERT_TRUE(pointer.moveTo(200, 200));
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return pointerPosition(*c) == std::pair(200, 200); }, 5s));
}

// One press at a time on the display: a press of another program (a second grabber, on a
// connection of its own) waits for the turn while the first holds it, and gets it once the first
// has ended and let the person's keys go; a press that waits past kPressTurnWait is told it has
// none, and holds nothing.
TEST(PressTurn, APressWaitsForTheDisplaysTurnAndGetsItOnceTheOtherHasEnded) {
  const auto first = HotKeyGrabber::start({});
  const auto second = HotKeyGrabber::start({});
  ASSERT_TRUE(first && second);
  const SharedPressSession a = first->startPress();
  KeyboardAnswer aTurn;
  a->whenTurn(aTurn.receiver());
  EXPECT_EQ(aTurn.now(), true) << "the turn was free";
  {
    const SharedPressSession b = second->startPress();
    KeyboardAnswer bTurn;
    b->whenTurn(bTurn.receiver());
    EXPECT_EQ(bTurn.now(), std::nullopt) << "two presses held the turn at once";
    const auto ended = Clock::now();
    a->end(PressOutcome::refused);
    EXPECT_EQ(bTurn.wait(), true);
    EXPECT_LT(bTurn.at() - ended, 2s);

    // b holds it now: a third waits its whole time, counted from its start, and is told it has
    // none.
    const auto asked = Clock::now();
    const SharedPressSession c = first->startPress();
    KeyboardAnswer cTurn;
    c->whenTurn(cTurn.receiver());
    EXPECT_EQ(cTurn.wait(), false);
    EXPECT_GE(cTurn.at() - asked, kPressTurnWait);
    b->end(PressOutcome::refused);
  }
  // Given back: the next press gets it at once.
  const SharedPressSession d = first->startPress();
  KeyboardAnswer dTurn;
  d->whenTurn(dTurn.receiver());
  EXPECT_EQ(dTurn.wait(), true);
}

}  // namespace
}  // namespace platform::x11
