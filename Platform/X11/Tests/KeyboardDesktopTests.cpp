// The keyboard's looks against the session's X server.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "TestSupport/WaitUntil.h"

namespace platform::x11 {
namespace {

using namespace std::chrono_literals;

// The look at whether another client holds the keyboard takes the keyboard for a moment when
// nobody does. A key typed in that moment still reaches the window with the focus: none is lost,
// however often the look is taken while the person types.
TEST(KeyboardHeldByAnotherClient, TakesNoKeyTypedWhileItLooks) {
  auto owner = Connection::open();
  auto looker = Connection::open();
  auto typist = Connection::open();
  ASSERT_TRUE(owner && looker && typist);
  Display* d = owner->display();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | StructureNotifyMask;
  const Window w = XCreateWindow(d, owner->root(), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(d, w);
  XEvent e;
  XWindowEvent(d, w, StructureNotifyMask, &e);
  while (e.type != MapNotify) XWindowEvent(d, w, StructureNotifyMask, &e);
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  ASSERT_FALSE(keyboardHeldByAnotherClient(*looker)) << "something holds the keyboard already";

  std::atomic<bool> looking{true};
  std::atomic<int> looks{0};
  std::thread lookAgain([&] {
    while (looking) {
      keyboardHeldByAnotherClient(*looker);
      ++looks;
    }
  });
  // At least kKeys, and on until the keyboard has been looked at kLooks times meanwhile.
  constexpr int kKeys = 300;
  constexpr int kLooks = 50;
  const KeyCode a = XKeysymToKeycode(typist->display(), XK_a);
  int typed = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (; typed < kKeys || (looks < kLooks && std::chrono::steady_clock::now() < until); ++typed) {
    XTestFakeKeyEvent(typist->display(), a, True, CurrentTime);
    XTestFakeKeyEvent(typist->display(), a, False, CurrentTime);
    XSync(typist->display(), False);
  }
  looking = false;
  lookAgain.join();
  EXPECT_GE(looks.load(), kLooks) << "the keyboard was hardly looked at while keys were typed";

  int received = 0;
  testsupport::waitUntil(
      [&] {
        while (XCheckTypedWindowEvent(d, w, KeyPress, &e)) ++received;
        return received >= typed;
      },
      10s);
  EXPECT_EQ(received, typed) << "keys lost while the keyboard was looked at " << looks.load()
                             << " times";
  XDestroyWindow(d, w);
  XSync(d, False);
}

}  // namespace
}  // namespace platform::x11
