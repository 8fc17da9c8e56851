#include <gtest/gtest.h>

#include "Platform/Store/TestStore.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorder.h"

namespace QuorKitPrivate {
namespace {

using QuorKit::HotKey;
using QuorKit::HotKeyStatus;
using QuorKit::Key;
using QuorKit::Modifiers;
using R = HotKeyRecorder;
namespace x11 = platform::x11;

// Live clients throughout (no test context): the manager really grabs keys on this display.
// Another X client holds Ctrl+F10: the recorder reports it as taken and keeps the editor open;
// a free combination is registered for real.
TEST(HotKeyRecorderOnX11, AShortcutAnotherClientHoldsIsReportedAsTaken) {
  auto other = x11::Connection::open();
  ASSERT_TRUE(other);
  auto masks = x11::readModifierMasks(*other);
  const HotKey taken{Key::f10, Modifiers::fromCarbon(Modifiers::kCarbonControl)};
  auto held = x11::grabKey(*other, *QuorKit::keysym(taken.key),
                           x11::xMaskForCarbon(Modifiers::kCarbonControl, masks), masks);
  ASSERT_EQ(held.error, x11::GrabError::none);

  platform::TestStore<R::State, R::Action> store(
      makeRecorderState({7, false, "Keyboard Shortcut:"}), &R::reduce,
      [](platform::DependencyValues& v) {
        v.set<QuorKit::HotKeyManagerClient>(QuorKit::HotKeyManagerClient::liveValue());
        v.set<QuorKit::SymbolicHotKeysClient>(QuorKit::SymbolicHotKeysClient::liveValue());
      });
  store.send(R::onAppear{});
  store.receive(R::onStatusResponse{std::nullopt});
  const HotKey free{Key::f11, Modifiers::fromCarbon(Modifiers::kCarbonControl)};
  const R::State::Issue inUse{R::State::Issue::Kind::error,
                              "This keyboard shortcut is already in use by another application."};
  // First with nothing registered, then with Ctrl+F11 working: the taken Ctrl+F10 is refused and
  // the row keeps showing what is registered; Ctrl+F11 chosen next in the same editor is saved,
  // the second time too, when it is the shortcut already held: the refusal before it is not
  // reported as its outcome.
  for (const bool holdsFree : {false, true}) {
    SCOPED_TRACE(holdsFree ? "Ctrl+F11 held" : "nothing held");
    store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
    store.send(R::onSelectKey{Key::f10}, [](R::State& s) { s.draftKey = Key::f10; });
    if (!holdsFree) {
      store.send(R::binding{R::binding::Field::control, true},
                 [](R::State& s) { s.draftModifiers = Modifiers::kCocoaControl; });
    }
    store.send(R::saveButtonClicked{}, [&](R::State& s) { s.submittedHotKey = taken; });
    store.receive<R::onRegistrationResponse>([&](R::State& s) { s.issue = inUse; });
    store.send(R::onSelectKey{Key::f11}, [](R::State& s) { s.draftKey = Key::f11; });
    store.send(R::saveButtonClicked{}, [&](R::State& s) {
      s.submittedHotKey = free;
      s.issue.reset();
    });
    store.receive(R::onRegistrationResponse{free, HotKeyStatus::registered(free)},
                  [&](R::State& s) {
                    s.isEditorPresented = false;
                    s.hotKey = free;
                  });
  }
  store.send(R::deleteButtonClicked{}, [](R::State& s) {
    s.hotKey.reset();
    s.submittedHotKey.reset();
    s.draftKey.reset();
    s.draftModifiers = 0;
  });
  store.finish();
  x11::ungrabKey(*other, held.grab, masks);
}

}  // namespace
}  // namespace QuorKitPrivate
