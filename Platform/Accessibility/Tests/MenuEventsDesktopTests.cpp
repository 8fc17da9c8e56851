// Menu notifications of a real GTK application: mousepad's File menu opened with F10, as a person
// does, and closed with Escape.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/RunLoop.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>

namespace platform::ax {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string notification;
  AXUIElementRef element;
};
// Guards gSeen, which the observer callback fills from the background run loop while the test
// reads it from its own thread.
std::mutex gMutex;
std::vector<Seen> gSeen;

void record(AXObserverRef, AXUIElementRef element, CFStringRef name, void*) {
  std::lock_guard lock(gMutex);
  gSeen.push_back({name->value(), element});
}

// Returns a copy, so callers can count and compare events without holding the lock that record()
// needs.
std::vector<Seen> seen() {
  std::lock_guard lock(gMutex);
  return gSeen;
}

std::size_t count(const std::vector<Seen>& events, const std::string& notification) {
  return static_cast<std::size_t>(std::count_if(
      events.begin(), events.end(), [&](const Seen& s) { return s.notification == notification; }));
}

// Gives an empty string both when the read fails and when the value is no string, so a check
// against a real role or title fails in either case.
std::string stringAttribute(const AXUIElementRef& element, const char* attribute) {
  CFTypeRef value;
  if (AXUIElementCopyAttributeValue(element, CFStringCreate(attribute), &value) != kAXErrorSuccess)
    return "";
  auto text = std::dynamic_pointer_cast<const StringObject>(value);
  return text ? text->value() : "";
}

AXUIElementRef parentOf(const AXUIElementRef& element) {
  CFTypeRef value;
  if (AXUIElementCopyAttributeValue(element, CFStringCreate("AXParent"), &value) != kAXErrorSuccess)
    return nullptr;
  return std::dynamic_pointer_cast<const UIElementObject>(value);
}

TEST(MenuEvents, OpeningAMenuIsToldOnceOnTheMenu) {
  testsupport::AppProcess app = testsupport::startMousepad();
  AXObserverRef observer;
  ASSERT_EQ(AXObserverCreate(app.pid(), record, &observer), kAXErrorSuccess);
  const auto application = AXUIElementCreateApplication(app.pid());
  for (const char* name : {"AXMenuOpened", "AXMenuClosed"})
    ASSERT_EQ(AXObserverAddNotification(observer, application, CFStringCreate(name), nullptr),
              kAXErrorSuccess);
  // From here record() can be called; both notifications are registered before the source starts
  // delivering.
  CFRunLoopAddSource(RunLoop::background(), AXObserverGetRunLoopSource(observer),
                     kCFRunLoopCommonModes);
  // The menu bar read makes GTK give every entry of the menus its accessible object.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] {
        CFTypeRef bar;
        return AXUIElementCopyAttributeValue(application, CFStringCreate("AXMenuBar"), &bar) ==
               kAXErrorSuccess;
      },
      30s));

  auto x = x11::Connection::open();
  ASSERT_TRUE(x);
  // The second round shows that reopening the same menu is again told once, not once more for each
  // earlier opening.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // Cleared so the waits below cannot be met by events of the previous round. The inner scope
      // frees the mutex before them; held longer, it would block seen() and record().
      std::lock_guard lock(gMutex);
      gSeen.clear();
    }
    // F10 reaches the window once the window manager has given it the focus.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          // Pressed again only after five seconds without an opening event, for up to thirty
          // seconds in all.
          x11::fakeKey(*x, XK_F10, true);
          x11::fakeKey(*x, XK_F10, false);
          // Sends the buffered key events and waits until the X server has processed them.
          XSync(x->display(), False);
          return testsupport::waitUntil([] { return count(seen(), "AXMenuOpened") > 0; }, 5s);
        },
        30s));
    x11::fakeKey(*x, XK_Escape, true);
    x11::fakeKey(*x, XK_Escape, false);
    XSync(x->display(), False);
    // Events come in order: once the menu closed, every event of its opening has come.
    ASSERT_TRUE(testsupport::waitUntil([] { return count(seen(), "AXMenuClosed") > 0; }, 30s));
    // One snapshot serves all the checks below. It holds at least two events, since both waits
    // succeeded, so front() and back() are valid.
    const auto events = seen();
    EXPECT_EQ(count(events, "AXMenuOpened"), 1u);
    EXPECT_EQ(count(events, "AXMenuClosed"), 1u);
    // The first event since the clearing names the menu itself; the title File belongs to its
    // parent, the entry that opens it.
    const AXUIElementRef menu = events.front().element;
    EXPECT_EQ(stringAttribute(menu, "AXRole"), "AXMenu");
    const auto opener = parentOf(menu);
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(stringAttribute(opener, "AXTitle"), "File");
    // Compared with CFEqual because the two events may carry separate objects for the same
    // element.
    EXPECT_TRUE(CFEqual(events.back().element, menu)) << "closed on another element";
  }
  // Detaches the source with the same loop and mode it was added with, while the observer still
  // exists.
  CFRunLoopRemoveSource(RunLoop::background(), AXObserverGetRunLoopSource(observer),
                        kCFRunLoopCommonModes);
}

}  // namespace
}  // namespace platform::ax
