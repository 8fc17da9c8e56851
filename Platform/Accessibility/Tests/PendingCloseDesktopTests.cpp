// The close of what a press left open in an application that stopped answering (a pending close),
// once it answers again: against the GTK sample stopped with a press's menus open and resumed
// later, with and without another program's press holding the display's turn meanwhile, and with
// the person opening the same menu again before the close could act.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Foundation/PressSession.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/PopupWindows.h"
#include "Platform/X11/PressTurn.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/DisplayAnswers.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/PersonPointer.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/WaitUntil.h"

namespace platform::ax {
namespace {

using namespace std::chrono_literals;

// How long a round trip to the X server may take on a loaded machine while nothing holds it.
constexpr auto kAnswered = 2s;
constexpr int kLevels = 30;

std::vector<AXUIElementRef> childrenOf(const AXUIElementRef& element) {
  CFTypeRef value;
  std::vector<AXUIElementRef> out;
  if (AXUIElementCopyAttributeValue(element, CFStringCreate("AXChildren"), &value) !=
      kAXErrorSuccess)
    return out;
  for (const auto& child : std::dynamic_pointer_cast<const ArrayObject>(value)->items())
    out.push_back(std::dynamic_pointer_cast<const UIElementObject>(child));
  return out;
}

std::string titleOf(const AXUIElementRef& element) {
  CFTypeRef value;
  if (AXUIElementCopyAttributeValue(element, CFStringCreate("AXTitle"), &value) != kAXErrorSuccess)
    return "";
  auto text = std::dynamic_pointer_cast<const StringObject>(value);
  return text ? text->value() : "";
}

// The element titled `title` among the children of `parent`, or of its menu.
AXUIElementRef childTitled(const AXUIElementRef& parent, const std::string& title) {
  for (const auto& child : childrenOf(parent)) {
    if (titleOf(child) == title) return child;
    for (const auto& grandchild : childrenOf(child))
      if (titleOf(grandchild) == title) return grandchild;
  }
  return nullptr;
}

// The Deep entry of the sample's menu bar.
AXUIElementRef deepEntry(pid_t pid) {
  const auto application = AXUIElementCreateApplication(pid);
  CFTypeRef bar;
  if (!testsupport::waitUntil(
          [&] {
            return AXUIElementCopyAttributeValue(application, CFStringCreate("AXMenuBar"), &bar) ==
                   kAXErrorSuccess;
          },
          30s, 100ms))
    return nullptr;
  return childTitled(std::dynamic_pointer_cast<const UIElementObject>(bar), "Deep");
}

// Leaf kLevels of the sample's Deep menu: kLevels menus to open on the way.
AXUIElementRef deepestLeaf(pid_t pid) {
  AXUIElementRef at = deepEntry(pid);
  for (int level = 2; at && level <= kLevels; ++level)
    at = childTitled(at, "Level " + std::to_string(level));
  return at ? childTitled(at, "Leaf " + std::to_string(kLevels)) : nullptr;
}

// The GTK sample with a Deep menu of kLevels, whose calls are waited for 1 s.
testsupport::AppProcess startDeepSample() {
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", std::to_string(kLevels)};
  auto gtk = testsupport::startSampleAppGtk(options);
  if (AXUIElementSetMessagingTimeout(AXUIElementCreateApplication(gtk.pid()), 1.0f) !=
      kAXErrorSuccess)
    throw std::runtime_error("the sample's messaging timeout was not set");
  return gtk;
}

// Another program's press holding the display's turn, on a connection of its own.
class TurnHolder final {
 public:
  TurnHolder() : c_(x11::Connection::open()) {
    if (c_) held_ = x11::tryTakePressTurn(*c_, window_ = x11::makePressTurnOwner(*c_));
  }
  bool held() const { return held_; }
  // Gives it back on a thread of its own: false when the server did not serve that in time.
  bool giveBack() {
    held_ = false;
    return testsupport::onItsOwn([c = c_, w = window_] {
             x11::giveBackPressTurn(*c, w);
             x11::ErrorTrap(c->display()).sync();
             return true;
           }).wait_for(10s) == std::future_status::ready;
  }

 private:
  std::shared_ptr<x11::Connection> c_;
  Window window_ = 0;
  bool held_ = false;
};

// The press of Leaf 30 opens its menus one by one; the sample stops as the first shows. The press
// ends as unanswered; its close waits for the sample (and is no reason for tavrel-cli to wait while
// the sample stays stopped), then closes the menus once it runs again, taking the display's turn
// first. Another program's press holding the turn meanwhile is never held up by that: the X server
// answers every client throughout. The close touches nothing until it has the turn, however long
// that takes (past a press's kPressTurnWait too): the menus stay on screen with their grab, never
// a grab with nothing on screen, and the close is made once the turn is given back.
TEST(PendingClose, ClosesWhatAPressLeftOpenOnceTheApplicationRunsAgain) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> turnHeld;  // none: nobody holds it
  };
  const Case cases[] = {
      {"nobody holds the turn", std::nullopt},
      {"another press holds the turn a moment", kAnswered + 1s},
      {"another press keeps the turn", kPressTurnWait + 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gtk = startDeepSample();
    const AXUIElementRef leaf = deepestLeaf(gtk.pid());
    ASSERT_TRUE(leaf) << "no Leaf " << kLevels;
    auto x = x11::Connection::open();
    ASSERT_TRUE(x);
    const std::size_t before = testsupport::popupsShown(*x);

    auto pressed = testsupport::onItsOwn([leaf] {
      // Leaf kLevels is kLevels - 1 submenus below the menu bar's entry.
      platform::detail::NoPressSession session(pressDeadline(PressClock::now(), kLevels - 1));
      return AXUIElementPress(leaf, session);
    });
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return testsupport::popupsShown(*x) > before; }, 30s, 5ms))
        << "the press opened no menu";
    testsupport::StoppedProcess stopped(gtk.pid());
    ASSERT_EQ(pressed.wait_for(60s), std::future_status::ready) << "the press never ended";
    EXPECT_EQ(pressed.get(), kAXErrorCannotComplete);
    // Its close asks the stopped sample, and nobody waits for it while the sample stays stopped.
    ASSERT_TRUE(testsupport::waitUntil([] { return detail::lanesWaitingSince().has_value(); }, 30s))
        << "no close waits for the sample";
    EXPECT_TRUE(detail::waitForPendingCloses(0ms));

    std::optional<TurnHolder> holder;
    if (c.turnHeld) {
      holder.emplace();
      ASSERT_TRUE(holder->held()) << "the turn was not free";
    }
    testsupport::DisplayAnswers display;
    stopped.resume();
    if (c.turnHeld) {
      EXPECT_TRUE(
          testsupport::holdsFor([&] { return display.longestSilence() < kAnswered; }, *c.turnHeld))
          << "the server stopped answering while the close waited for the turn";
      // The sample answers by now: a close made without the turn would have cleared its menus.
      if (*c.turnHeld >= kPressTurnWait) {
        EXPECT_GT(testsupport::popupsShown(*x), before)
            << "the menus went while the close had no turn: the sample's grab stays with nothing "
               "on screen";
      }
      EXPECT_TRUE(holder->giveBack()) << "the holder was not served";
    }
    const bool closed = testsupport::onItsOwn([] {
                          return detail::waitForPendingCloses(kPressTurnWait + 30s);
                        }).wait_for(kPressTurnWait + 40s) == std::future_status::ready;
    EXPECT_TRUE(closed) << "the close did not end";
    // The X calls below need a server that answers.
    ASSERT_LT(display.longestSilence(), kAnswered) << "the server stopped answering meanwhile";
    std::size_t popups = 0;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return (popups = testsupport::popupsShown(*x)) == before; }, 15s))
        << popups - before << " menus stay open";
    EXPECT_EQ(testsupport::waitUntilInputIsFree(*x, 5s), "") << "still held";
    EXPECT_TRUE(testsupport::readPressRecord(gtk.pressLog()).empty()) << "an item ran";
  }
}

// The middle of an element on the screen, as the accessibility bus tells it.
std::optional<std::pair<int, int>> middleOf(const AXUIElementRef& element) {
  CFTypeRef value;
  CGRect frame;
  if (AXUIElementCopyAttributeValue(element, CFStringCreate("AXFrame"), &value) !=
          kAXErrorSuccess ||
      !AXValueGetValue(std::dynamic_pointer_cast<const ValueObject>(value), kAXValueTypeCGRect,
                       &frame))
    return std::nullopt;
  return std::pair{static_cast<int>(frame.origin.x + frame.size.width / 2),
                   static_cast<int>(frame.origin.y + frame.size.height / 2)};
}

// Keys and clicks by the person's own devices or, as another program types them, through XTest.
class Hands final {
 public:
  Hands(x11::Connection& x, bool person) : x_(x) {
    if (!person) return;
    keyboard_ = std::make_unique<testsupport::PersonKeyboard>(x);
    pointer_ = std::make_unique<testsupport::PersonPointer>(x);
  }
  bool key(KeySym keysym, bool press) {
    return keyboard_ ? keyboard_->key(keysym, press) : x11::fakeKey(x_, keysym, press);
  }
  bool click(std::pair<int, int> at) {
    if (!pointer_) return testsupport::clickAt(x_, at.first, at.second);
    return pointer_->moveTo(at.first, at.second) && pointer_->button(1, true) &&
           pointer_->button(1, false);
  }

 private:
  x11::Connection& x_;
  std::unique_ptr<testsupport::PersonKeyboard> keyboard_;
  std::unique_ptr<testsupport::PersonPointer> pointer_;
};

// Escape typed into the sample's menus until none of its pop-ups that were not up `before` is
// mapped: false when one stays up.
bool closeMenus(Hands& hands, x11::Connection& x, pid_t pid, const std::set<Window>& before) {
  const auto up = [&] {
    std::size_t count = 0;
    for (Window w : x11::mappedPopups(x, pid)) count += before.contains(w) ? 0 : 1;
    return count;
  };
  for (std::size_t shown = up(), escapes = 0; shown > 0; ++escapes) {
    if (escapes > static_cast<std::size_t>(kLevels) || !hands.key(XK_Escape, true) ||
        !hands.key(XK_Escape, false))
      return false;
    const std::size_t was = shown;
    // A submenu whose opening was under way can still map: looked at again after each Escape.
    testsupport::waitUntil([&] { return (shown = up()) < was; }, 5s);
  }
  return true;
}

// GTK maps the same window at every opening of a menu. A press's close waits for the display's
// turn, held by another program's press, while the sample runs again with the press's menus open;
// meanwhile they are closed with Escape and Deep is opened again with a click on the menu bar, in
// the window of the press's first menu. Opened so by the person, it is their menu once the turn is
// given back: the close leaves it open and types nothing into it. Opened so by another program's
// keys and clicks (XTest's, as a GTK application that runs again maps the press's menus by
// itself), nothing of the person's is up: the close closes it, and nothing stays held.
TEST(PendingClose, LeavesAMenuThePersonOpenedAgainAlone) {
  struct Case {
    const char* name;
    bool person;
  };
  for (const Case& c : {Case{"the person", true}, Case{"another program's keys", false}}) {
    SCOPED_TRACE(c.name);
    auto gtk = startDeepSample();
    const AXUIElementRef deep = deepEntry(gtk.pid());
    ASSERT_TRUE(deep) << "no Deep";
    const auto deepAt = middleOf(deep);
    ASSERT_TRUE(deepAt) << "no place for Deep";
    const AXUIElementRef leaf = deepestLeaf(gtk.pid());
    ASSERT_TRUE(leaf) << "no Leaf " << kLevels;
    auto x = x11::Connection::open();
    ASSERT_TRUE(x);
    Hands hands(*x, c.person);
    const std::set<Window> before = x11::mappedPopups(*x, gtk.pid());

    auto pressed = testsupport::onItsOwn([leaf] {
      platform::detail::NoPressSession session(pressDeadline(PressClock::now(), kLevels - 1));
      return AXUIElementPress(leaf, session);
    });
    // The press's first menus, as the sample stops.
    std::set<Window> pressMenus;
    const auto pressMenusNow = [&] {
      pressMenus = x11::mappedPopups(*x, gtk.pid());
      std::erase_if(pressMenus, [&](Window w) { return before.contains(w); });
      return !pressMenus.empty();
    };
    ASSERT_TRUE(testsupport::waitUntil(pressMenusNow, 30s, 5ms)) << "the press opened no menu";
    testsupport::StoppedProcess stopped(gtk.pid());
    pressMenusNow();
    ASSERT_EQ(pressed.wait_for(60s), std::future_status::ready) << "the press never ended";
    EXPECT_EQ(pressed.get(), kAXErrorCannotComplete);
    ASSERT_TRUE(testsupport::waitUntil([] { return detail::lanesWaitingSince().has_value(); }, 30s))
        << "no close waits for the sample";

    TurnHolder holder;
    ASSERT_TRUE(holder.held()) << "the turn was not free";
    stopped.resume();
    ASSERT_TRUE(closeMenus(hands, *x, gtk.pid(), before)) << "the menus stay open";
    ASSERT_EQ(testsupport::waitUntilInputIsFree(*x, 10s), "") << "still held";
    ASSERT_TRUE(hands.click(*deepAt));
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11::mappedAmong(*x, pressMenus) > 0; }, 10s))
        << "Deep's menu did not come back in a window of the press's";

    EXPECT_TRUE(holder.giveBack()) << "the holder was not served";
    const bool closed = testsupport::onItsOwn([] {
                          return detail::waitForPendingCloses(kPressTurnWait + 30s);
                        }).wait_for(kPressTurnWait + 40s) == std::future_status::ready;
    EXPECT_TRUE(closed) << "the close did not end";
    // What the close did has reached the sample once it answers a call made after it.
    EXPECT_TRUE(deepestLeaf(gtk.pid())) << "the sample does not answer";
    if (c.person) {
      EXPECT_TRUE(testsupport::holdsFor([&] { return x11::mappedAmong(*x, pressMenus) > 0; }, 1s))
          << "the close closed the person's menu";
      EXPECT_TRUE(closeMenus(hands, *x, gtk.pid(), before)) << "the menus stay open";
    } else {
      std::size_t up = 0;
      EXPECT_TRUE(testsupport::waitUntil(
          [&] {
            up = x11::mappedPopups(*x, gtk.pid()).size();
            return up == before.size();
          },
          15s))
          << up - before.size() << " menus stay open";
    }
    EXPECT_EQ(testsupport::waitUntilInputIsFree(*x, 10s), "") << "still held";
    EXPECT_TRUE(testsupport::readPressRecord(gtk.pressLog()).empty()) << "an item ran";
  }
}

}  // namespace
}  // namespace platform::ax
