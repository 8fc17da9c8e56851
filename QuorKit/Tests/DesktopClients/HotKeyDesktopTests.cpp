#include <gtest/gtest.h>

#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEventsCoreClient.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Tests/DesktopClients/DesktopPump.h"

// Last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

using namespace QuorKit;
using desktoptest::pumpUntil;
namespace x11 = platform::x11;

constexpr std::uint32_t kSignature = fourCharCode("QMKS");
constexpr std::uint16_t kF7 = 98, kF8 = 100;
constexpr std::uint32_t kControlShift = x11::kCarbonControlKey | x11::kCarbonShiftKey;

struct Received {
  std::uint32_t kind;
  EventHotKeyID id;
};

// Records the presses and releases of the hot keys into `received`; the installation keeps the
// handler's box.
template <class Target>
auto listen(const CarbonEventsCoreClient& client, Target target, std::vector<Received>& received) {
  auto box = std::make_shared<BoxedHotKeyHandler>();
  box->callback = [&client, &received](EventRef event) {
    Received r{client.getEventKind(event), {}};
    EXPECT_EQ(client.getEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr,
                                       sizeof r.id, nullptr, &r.id),
              noErr);
    received.push_back(r);
    return noErr;
  };
  return client.installEventHandler(
      target, 2,
      {{kEventClassKeyboard, kEventHotKeyPressed}, {kEventClassKeyboard, kEventHotKeyReleased}},
      box);
}

TEST(HotKeyDesktop, AGrabbedHotKeyFiresWhenXTestTypesIt) {
  auto client = CarbonEventsCoreClient::liveValue();
  auto target = client.getEventDispatcherTarget();
  std::vector<Received> received;
  auto [handler, installed] = listen(client, target, received);
  ASSERT_EQ(installed, noErr);
  auto [hotKey, registered] =
      client.registerEventHotKey(kF7, kControlShift, {kSignature, 1}, target, 0);
  ASSERT_EQ(registered, noErr);
  ASSERT_NE(hotKey, nullptr);

  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist && x11::xtestAvailable(*typist));
  ASSERT_TRUE(x11::typeCombination(*typist, *x11::keysymForVirtualKey(kF7), kControlShift));
  ASSERT_TRUE(pumpUntil([&] { return received.size() >= 2; }));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].kind, kEventHotKeyPressed);
  EXPECT_EQ(received[1].kind, kEventHotKeyReleased);
  EXPECT_EQ(received[0].id.signature, kSignature);
  EXPECT_EQ(received[0].id.id, 1u);

  // Num Lock on: the grab covers every lock state.
  ASSERT_TRUE(x11::fakeKey(*typist, 0xff7f /* Num_Lock */, true));
  ASSERT_TRUE(x11::fakeKey(*typist, 0xff7f, false));
  ASSERT_TRUE(x11::typeCombination(*typist, *x11::keysymForVirtualKey(kF7), kControlShift));
  ASSERT_TRUE(pumpUntil([&] { return received.size() >= 4; }));
  x11::fakeKey(*typist, 0xff7f, true);
  x11::fakeKey(*typist, 0xff7f, false);

  // The same key without the modifiers is not ours.
  ASSERT_TRUE(x11::typeCombination(*typist, *x11::keysymForVirtualKey(kF7), 0));
  EXPECT_FALSE(pumpUntil([&] { return received.size() > 4; }, std::chrono::milliseconds(300)));

  EXPECT_EQ(client.unregisterEventHotKey(hotKey), noErr);
  ASSERT_TRUE(x11::typeCombination(*typist, *x11::keysymForVirtualKey(kF7), kControlShift));
  EXPECT_FALSE(pumpUntil([&] { return received.size() > 4; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(client.removeEventHandler(handler), noErr);
}

// The window the hot key opens can take the keyboard while the key is still down (a person holds
// it a moment longer than the panel takes to show): the release still comes here, so the next
// press is a press, not an auto-repeat of a key that never came up.
TEST(HotKeyDesktop, AHotKeyStillDownWhenTheHeldKeysGoOutIsReleasedHereAndPressesAgain) {
  auto client = CarbonEventsCoreClient::liveValue();
  auto target = client.getEventDispatcherTarget();
  std::vector<Received> received;
  auto [handler, installed] = listen(client, target, received);
  ASSERT_EQ(installed, noErr);
  auto [hotKey, registered] =
      client.registerEventHotKey(kF8, kControlShift, {kSignature, 3}, target, 0);
  ASSERT_EQ(registered, noErr);
  auto handOff = KeyboardHandOffClient::liveValue();
  handOff.setHandOff({kSignature, 3}, {HotKeyHandOff::Kind::holdForWindow, 0});

  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist && x11::xtestAvailable(*typist));
  const KeySym f8 = *x11::keysymForVirtualKey(kF8);
  constexpr KeySym kControl = 0xffe3, kShift = 0xffe1;
  for (KeySym down : {kControl, kShift, f8}) ASSERT_TRUE(x11::fakeKey(*typist, down, true));
  ASSERT_TRUE(pumpUntil([&] { return received.size() >= 1; }));
  handOff.handOverHeldKeys(0);  // the panel has the keyboard; the key is still down
  for (KeySym up : {f8, kShift, kControl}) ASSERT_TRUE(x11::fakeKey(*typist, up, false));
  ASSERT_TRUE(x11::typeCombination(*typist, f8, kControlShift));
  pumpUntil([&] { return received.size() >= 4; });
  std::vector<std::uint32_t> kinds;
  for (const Received& r : received) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::uint32_t>{kEventHotKeyPressed, kEventHotKeyReleased,
                                               kEventHotKeyPressed, kEventHotKeyReleased}));

  // Once the panel takes what followed the second press, the keyboard is free again: another
  // client's grab succeeds.
  handOff.handOverHeldKeys(0);
  auto other = x11::Connection::open();
  ASSERT_TRUE(other);
  EXPECT_EQ(XGrabKeyboard(other->display(), other->root(), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(other->display(), CurrentTime);
  XSync(other->display(), False);
  EXPECT_EQ(client.unregisterEventHotKey(hotKey), noErr);
  EXPECT_EQ(client.removeEventHandler(handler), noErr);
}

TEST(HotKeyDesktop, ACombinationAnotherClientHoldsIsRefused) {
  auto other = x11::Connection::open();
  ASSERT_TRUE(other);
  auto masks = x11::readModifierMasks(*other);
  auto held = x11::grabKey(*other, *x11::keysymForVirtualKey(kF8),
                           x11::xMaskForCarbon(kControlShift, masks), masks);
  ASSERT_EQ(held.error, x11::GrabError::none);

  auto client = CarbonEventsCoreClient::liveValue();
  auto target = client.getEventDispatcherTarget();
  auto [refused, status] =
      client.registerEventHotKey(kF8, kControlShift, {kSignature, 2}, target, 0);
  EXPECT_EQ(status, eventHotKeyExistsErr);
  EXPECT_EQ(refused, nullptr);
  // Our own second registration of a combination is refused as well.
  auto [first, ok] =
      client.registerEventHotKey(kF8, x11::kCarbonOptionKey, {kSignature, 3}, target, 0);
  ASSERT_EQ(ok, noErr);
  auto [second, again] =
      client.registerEventHotKey(kF8, x11::kCarbonOptionKey, {kSignature, 4}, target, 0);
  EXPECT_EQ(again, eventHotKeyExistsErr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(client.unregisterEventHotKey(first), noErr);

  // Once the other client lets go, the combination can be registered.
  x11::ungrabKey(*other, held.grab, masks);
  auto [mine, freed] = client.registerEventHotKey(kF8, kControlShift, {kSignature, 2}, target, 0);
  EXPECT_EQ(freed, noErr);
  EXPECT_EQ(client.unregisterEventHotKey(mine), noErr);
}

}  // namespace
