// The close of what a press left open in an application that stopped answering (a pending close),
// once it answers again: against the GTK sample stopped with a press's menus open and resumed
// later, with and without another program's press holding the display's turn meanwhile.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Foundation/PressSession.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/PressTurn.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/DisplayAnswers.h"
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

// Leaf kLevels of the sample's Deep menu: kLevels menus to open on the way.
AXUIElementRef deepestLeaf(pid_t pid) {
  const auto application = AXUIElementCreateApplication(pid);
  CFTypeRef bar;
  if (!testsupport::waitUntil(
          [&] {
            return AXUIElementCopyAttributeValue(application, CFStringCreate("AXMenuBar"), &bar) ==
                   kAXErrorSuccess;
          },
          30s, 100ms))
    return nullptr;
  AXUIElementRef at = childTitled(std::dynamic_pointer_cast<const UIElementObject>(bar), "Deep");
  for (int level = 2; at && level <= kLevels; ++level)
    at = childTitled(at, "Level " + std::to_string(level));
  return at ? childTitled(at, "Leaf " + std::to_string(kLevels)) : nullptr;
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
    testsupport::LaunchOptions options;
    options.arguments = {"--deep-menu", std::to_string(kLevels)};
    auto gtk = testsupport::startSampleAppGtk(options);
    ASSERT_EQ(AXUIElementSetMessagingTimeout(AXUIElementCreateApplication(gtk.pid()), 1.0f),
              kAXErrorSuccess);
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

}  // namespace
}  // namespace platform::ax
