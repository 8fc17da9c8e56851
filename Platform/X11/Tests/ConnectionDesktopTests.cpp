// Error traps and typed property reads against the session's X server.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/X11/Connection.h"

namespace platform::x11 {
namespace {

// A window id that named a window a moment ago.
Window goneWindow(Connection& c) {
  const Window w = XCreateSimpleWindow(c.display(), c.root(), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(c.display(), w);
  XSync(c.display(), False);
  return w;
}

unsigned long requestsSent(Connection& c) {
  return NextRequest(c.display()) - 1;
}

TEST(ErrorTrap, CatchesTheErrorsOfAnsweredAndUnansweredRequests) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  const Window gone = goneWindow(*c);
  {
    ErrorTrap trap(c->display());
    XSelectInput(c->display(), gone, PropertyChangeMask);  // no reply: only a round trip tells
    EXPECT_EQ(trap.sync(), BadWindow);
  }
  {
    ErrorTrap trap(c->display());
    XWindowAttributes attributes;
    EXPECT_FALSE(XGetWindowAttributes(c->display(), gone, &attributes));
    EXPECT_EQ(trap.sync(), BadWindow);
  }
  EXPECT_FALSE(stringProperty(*c, gone, "WM_NAME"));
  // The reads of a window that exists still succeed after those errors.
  ASSERT_TRUE(setStringProperty(*c, c->root(), "_TAVREL_TEST_PROPERTY", "value"));
  EXPECT_EQ(stringProperty(*c, c->root(), "_TAVREL_TEST_PROPERTY"), "value");
}

// A read is one request and its reply: the trap around it has nothing left to wait for. Every
// round trip more costs the follower of the desktop and the hot key's thread on each change.
TEST(ErrorTrap, WaitsForNothingOnceTheLastRequestWasAnswered) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(setStringProperty(*c, c->root(), "_TAVREL_TEST_PROPERTY", "value"));
  for (const char* name : {"_TAVREL_TEST_PROPERTY", "UTF8_STRING"}) c->atom(name);  // then known
  {
    ErrorTrap trap(c->display());
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(c->display(), c->root(), &attributes));
    const unsigned long sent = requestsSent(*c);
    EXPECT_EQ(trap.sync(), Success);
    EXPECT_EQ(requestsSent(*c), sent);
  }
  const unsigned long before = requestsSent(*c);
  EXPECT_EQ(stringProperty(*c, c->root(), "_TAVREL_TEST_PROPERTY"), "value");
  EXPECT_EQ(requestsSent(*c) - before, 1u);
}

}  // namespace
}  // namespace platform::x11
