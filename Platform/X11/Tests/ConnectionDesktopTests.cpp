// Error traps and typed property reads against the session's X server.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <thread>
#include <vector>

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

// Threads that each open a connection, make an XInput call on it and close it, all at once, as
// a press's watch and a test's or the hot key's reads do. libXi frees what it knows of the
// displays when the last one that used XInput closes, with no lock: a call on another thread then
// read freed memory (a crash, or a corrupted heap found later).
TEST(Connection, XInputCallsWhileOtherThreadsCloseTheirConnections) {
  std::vector<std::thread> threads;
  std::vector<int> answered(4, 0);
  for (std::size_t t = 0; t < answered.size(); ++t) {
    threads.emplace_back([&answered, t] {
      for (int i = 0; i < 300; ++i) {
        auto c = Connection::open();
        if (!c) return;
        int major = 2, minor = 0;
        if (XIQueryVersion(c->display(), &major, &minor) == Success) ++answered[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : answered) EXPECT_EQ(count, 300);
}

}  // namespace
}  // namespace platform::x11
