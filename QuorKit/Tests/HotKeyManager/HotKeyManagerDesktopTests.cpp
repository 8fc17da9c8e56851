/*
 * These tests run the live hot key client against a real X server, with further connections
 * playing the other parties. One connection types combinations through XTEST, and another holds a
 * grab so that the manager's own attempt is refused. Key events arrive asynchronously, so the
 * tests pump until a condition holds or a time limit passes. The desktop must answer on X11 and
 * leave the function keys used here free.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Features/HotKeyManager/SystemShortcutCheck.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"

namespace {

using namespace QuorKit;
using desktoptest::Collector;
using desktoptest::pumpUntil;
namespace x11 = platform::x11;

TEST(HotKeyManagerDesktop, ARegisteredShortcutFiresOnAPressAndStopsAfterUnregistering) {
  auto client = HotKeyManagerClient::liveValue();
  const HotKey hotKey{Key::f9,
                      Modifiers::fromCarbon(Modifiers::kCarbonControl | Modifiers::kCarbonShift)};
  client.start();
  client.register_(hotKey, 1);
  // Checked before typing, so that a combination already in use on the desktop fails here and not
  // as a later timeout.
  ASSERT_EQ(client.status(1), HotKeyStatus::registered(hotKey));
  Collector<EventType> presses(client.presses(1));

  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist && x11::xtestAvailable(*typist));
  const auto sym = *keysym(hotKey.key);
  const auto mods = static_cast<unsigned>(hotKey.modifiers.carbon());
  ASSERT_TRUE(x11::typeCombination(*typist, sym, mods));
  // A press and its release make two events. More are allowed, as a slow run may add repeats
  // between them, which is why the checks below look at the first and the last.
  ASSERT_TRUE(pumpUntil([&] { return presses.items().size() >= 2; }));
  EXPECT_EQ(presses.items()[0], EventType::plainKeyDown);
  EXPECT_EQ(presses.items().back(), EventType::plainKeyUp);
  const auto received = presses.items().size();

  client.unregister(1);
  EXPECT_EQ(client.status(1), std::nullopt);
  ASSERT_TRUE(x11::typeCombination(*typist, sym, mods));
  // Absence can only be shown by waiting: no further event may arrive within half a second of
  // typing the same keys.
  EXPECT_FALSE(
      pumpUntil([&] { return presses.items().size() > received; }, std::chrono::milliseconds(500)));
  client.stop();
}

TEST(HotKeyManagerDesktop, ACombinationAnotherClientHoldsIsReportedAndTheOldOneKeepsWorking) {
  auto other = x11::Connection::open();
  ASSERT_TRUE(other);
  auto masks = x11::readModifierMasks(*other);
  const HotKey taken{Key::f10, Modifiers::fromCarbon(Modifiers::kCarbonControl)};
  // The competing grab must exist before the client registers, since the first holder wins. 0x1000
  // is the Carbon control bit, the same modifier that taken carries.
  auto held = x11::grabKey(*other, *keysym(taken.key), x11::xMaskForCarbon(0x1000, masks), masks);
  ASSERT_EQ(held.error, x11::GrabError::none);

  auto client = HotKeyManagerClient::liveValue();
  const HotKey working{Key::f11, Modifiers::fromCarbon(Modifiers::kCarbonControl)};
  client.start();
  auto symbolic = SymbolicHotKeysClient::liveValue();
  // No hot key of ours is registered yet, so the grab found here can only belong to the other
  // connection.
  EXPECT_TRUE(isSystemHotKey(symbolic, taken));
  EXPECT_FALSE(isSystemHotKey(symbolic, working));
  client.register_(working, 2);
  // The same id asks for a second combination. The refusal becomes the id's status, while the grab
  // for working has to survive, as the typing below proves.
  client.register_(taken, 2);
  EXPECT_FALSE(isSystemHotKey(symbolic, working));  // ours, not the desktop's
  EXPECT_EQ(client.status(2),
            HotKeyStatus::failedToRegister(taken, HotKeyManagerError::carbonHotKeyExists));
  Collector<EventType> presses(client.presses(2));
  auto typist = x11::Connection::open();
  ASSERT_TRUE(x11::typeCombination(*typist, *keysym(working.key), 0x1000));
  EXPECT_TRUE(pumpUntil([&] { return presses.items().size() >= 2; }));
  client.unregister(2);
  x11::ungrabKey(*other, held.grab, masks);
}

// Xlib has one error handler per process, and Qt's X11 platform sets its own when it opens its
// display. A launch opens a connection of ours before that (the check that a display answers):
// a combination that another client holds must still be refused afterwards.
TEST(HotKeyManagerDesktop, AHeldCombinationIsRefusedAfterQtOpenedItsDisplay) {
  // This connection has to open before QGuiApplication does; that order is what the test is about.
  auto other = x11::Connection::open();
  ASSERT_TRUE(other);
  // QGuiApplication keeps referring to argc and argv, so they are declared before it and outlive
  // it.
  int argc = 1;
  char name[] = "QuorKitHotKeyManagerDesktopTests";
  char* argv[] = {name, nullptr};
  QGuiApplication application(argc, argv);
  // Under another platform plugin Qt would not open an X display and the test would prove nothing.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  auto masks = x11::readModifierMasks(*other);
  const HotKey taken{Key::f12, Modifiers::fromCarbon(Modifiers::kCarbonControl)};
  auto held = x11::grabKey(*other, *keysym(taken.key), x11::xMaskForCarbon(0x1000, masks), masks);
  ASSERT_EQ(held.error, x11::GrabError::none);
  auto client = HotKeyManagerClient::liveValue();
  client.start();
  client.register_(taken, 3);
  EXPECT_EQ(client.status(3),
            HotKeyStatus::failedToRegister(taken, HotKeyManagerError::carbonHotKeyExists));
  client.unregister(3);
  x11::ungrabKey(*other, held.grab, masks);
}

}  // namespace
