/*
 * Checks key naming, the draft rules and the recorder's reducer without a real keyboard or
 * desktop. Desk plays both the hot-key manager and the desktop's shortcut list, and its
 * dependencies() hands those fakes and a test clock to a TestStore. A test sends an action with
 * the state change it expects, then receives the actions that the effects send back, in order.
 * Between steps it edits Desk to alter what the next registration, status query or watch tick will
 * find.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorder.h"
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"

namespace QuorKitPrivate {
namespace {

using QuorKit::HotKey;
using QuorKit::HotKeyManagerError;
using QuorKit::HotKeyStatus;
using QuorKit::Key;
using QuorKit::Modifiers;
using R = HotKeyRecorder;
using Issue = R::State::Issue;

// These are the Cocoa flags, the form draftModifiers holds. Desk::take needs the Carbon form and
// converts for itself.
constexpr auto kControl = Modifiers::kCocoaControl;
constexpr auto kOption = Modifiers::kCocoaOption;
constexpr auto kShift = Modifiers::kCocoaShift;
constexpr auto kCommand = Modifiers::kCocoaCommand;

HotKey hotKey(Key key, std::initializer_list<std::uint64_t> flags) {
  return HotKey{key, Modifiers(flags)};
}

// The hot-key manager and the desktop's shortcuts as the recorder sees them.
struct Desk {
  // The outcome of the latest attempt for each id, which may be a failure. It can disagree with
  // held: after a refused change, this has the refused key while held has the one that still
  // works.
  std::map<std::int64_t, HotKeyStatus> statuses;
  std::map<std::int64_t, HotKey> held;       // what each id holds now: a refused change keeps it
  std::optional<HotKeyManagerError> refuse;  // what the next registration fails with
  bool forgetOnRegister = false;             // the manager keeps no status at all
  // Pairs of key code and Carbon modifiers that the desktop uses itself. They do not make a
  // registration fail; they make the recorder warn.
  std::set<std::pair<std::uint32_t, std::uint32_t>> takenElsewhere;
  // Logs start, register, unregister and probe in call order. The status and registeredHotKey
  // queries are not logged, so an empty log does not mean the manager was never asked.
  std::vector<std::string> calls;
  // Shared with the store's dependencies, so a test that advances it drives the recorder's watch.
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();

  platform::DependencySetup dependencies() {
    // The closures keep a pointer to this Desk, so it must outlive the store. The tests declare it
    // first for that reason, since locals are destroyed in reverse order.
    return [this](platform::DependencyValues& v) {
      v.set<platform::ContinuousClockKey>(clock);
      QuorKit::HotKeyManagerClient manager;
      manager.start = [this] { calls.push_back("start"); };
      manager.register_ = [this](HotKey key, std::int64_t id) {
        calls.push_back("register " + std::to_string(id));
        // Tested before refuse, so this flag wins when both are set. It drops the status but
        // leaves held as it was.
        if (forgetOnRegister) {
          statuses.erase(id);
        } else if (refuse) {
          // Only the status changes on a refusal; held keeps the earlier shortcut. refuse is not
          // cleared here, so later registrations fail too until the test resets it.
          statuses.insert_or_assign(id, HotKeyStatus::failedToRegister(key, *refuse));
        } else {
          statuses.insert_or_assign(id, HotKeyStatus::registered(key));
          held.insert_or_assign(id, key);
        }
      };
      manager.unregister = [this](std::int64_t id) {
        calls.push_back("unregister " + std::to_string(id));
        statuses.erase(id);
        held.erase(id);
      };
      // Answers from held, not from statuses, so the recorder can still find the working shortcut
      // after a failed attempt.
      manager.registeredHotKey = [this](std::int64_t id) -> std::optional<HotKey> {
        auto it = held.find(id);
        if (it == held.end()) return std::nullopt;
        return it->second;
      };
      manager.status = [this](std::int64_t id) -> std::optional<HotKeyStatus> {
        auto it = statuses.find(id);
        if (it == statuses.end()) return std::nullopt;
        return it->second;
      };
      v.set<QuorKit::HotKeyManagerClient>(manager);
      QuorKit::SymbolicHotKeysClient system;
      // Supplies no list of system shortcuts; tests mark a combination as the desktop's through
      // take().
      system.copySymbolicHotKeys = [] {
        return QuorKit::SymbolicHotKeysClient::Copied{std::nullopt, 0};
      };
      system.isTakenElsewhere = [this](std::uint32_t code, std::uint32_t mods) {
        calls.push_back("probe");
        return takenElsewhere.count({code, mods}) > 0;
      };
      v.set<QuorKit::SymbolicHotKeysClient>(system);
    };
  }
  void take(const HotKey& key) {
    // The pair must have the form in which isTakenElsewhere is asked, or the lookup misses and no
    // warning appears.
    takenElsewhere.insert({static_cast<std::uint32_t>(QuorKit::rawValue(key.key)),
                           static_cast<std::uint32_t>(key.modifiers.carbon())});
  }
};

const Issue kWarning{Issue::Kind::warning,
                     "System shortcuts may take precedence over this shortcut."};

// Applies what loading or saving a shortcut does to the state: shown, submitted and draft values
// all agree, so there is nothing to save. The issue and isEditorPresented are left for the caller
// to set.
void adopt(R::State& s, const HotKey& h) {
  s.hotKey = h;
  s.submittedHotKey = h;
  s.draftKey = h.key;
  s.draftModifiers = h.modifiers.cocoa();
}

const Issue kInUse{Issue::Kind::error,
                   "This keyboard shortcut is already in use by another application."};

// A row that appeared on `key`, stored and held by another program: it shows the "in use" error,
// and its watch waits for the manager to take the key.
std::unique_ptr<platform::TestStore<R::State, R::Action>> appearHeldElsewhere(Desk& desk,
                                                                              const HotKey& key) {
  // 1 is the id in the default configuration that makeRecorderState({}) uses. held gets no entry,
  // because the manager never obtained the key.
  desk.statuses.insert_or_assign(
      1, HotKeyStatus::failedToRegister(key, HotKeyManagerError::carbonHotKeyExists));
  auto store = std::make_unique<platform::TestStore<R::State, R::Action>>(
      makeRecorderState({}), &R::reduce, desk.dependencies());
  store->send(R::onAppear{});
  // The shortcut is adopted although its registration failed: the row names the stored key and
  // shows the error beside it.
  store->receive<R::onStatusResponse>([&](R::State& s) {
    adopt(s, key);
    s.issue = kInUse;
  });
  return store;
}

TEST(KeyNames, KeysOnlyJapaneseKeyboardsHaveAreOfferedWithAJapaneseLayout) {
  using QuorKit::Key;
  struct Case {
    Key key;
    std::vector<std::string> layouts;
    bool offered;
  };
  // The rows cover a missing layout, an empty list, "jp" as one of several and alone, and ordinary
  // keys, which need no layout.
  const Case cases[] = {
      {Key::jisYen, {"us"}, false},
      {Key::jisEisu, {"us", "de"}, false},
      {Key::jisKana, {}, false},
      {Key::jisUnderscore, {"us", "jp"}, true},
      {Key::jisKeypadComma, {"jp"}, true},
      {Key::f5, {"us"}, true},
      {Key::a, {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOfferedKey(c.key, c.layouts), c.offered) << displayName(c.key, true);
  }
}

TEST(KeyNames, EveryKeyHasBothFormsAndSymbolKeysAddTheirName) {
  for (Key key : QuorKit::allKeys()) {
    // The raw value identifies the key in a failure, since its name would be the empty string
    // under test.
    EXPECT_FALSE(displayName(key, false).empty()) << QuorKit::rawValue(key);
    EXPECT_FALSE(displayName(key, true).empty()) << QuorKit::rawValue(key);
  }
  // Samples both ends of the letter and F-key runs, where a wrong offset or count would show, and
  // table keys with and without a symbol.
  struct Case {
    Key key;
    const char* shortForm;
    const char* longForm;
  } cases[] = {
      {Key::a, "A", "A"},
      {Key::z, "Z", "Z"},
      {Key::seven, "7", "7"},
      {Key::return_, "↩", "Return (↩)"},
      {Key::backtick, "`", "Backtick (`)"},
      {Key::deleteForward, "⌦", "Forward Delete (⌦)"},
      {Key::space, "␣", "Space (␣)"},
      {Key::f13, "F13", "F13"},
      {Key::f20, "F20", "F20"},
      {Key::keypad9, "Keypad 9", "Keypad 9"},
      {Key::jisKeypadComma, "JIS Keypad Comma", "JIS Keypad Comma"},
      {Key::contextualMenu, "Contextual Menu", "Contextual Menu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(displayName(c.key, false), c.shortForm);
    EXPECT_EQ(displayName(c.key, true), c.longForm);
  }
}

TEST(HotKeyRecorderState, DisplayTextAndDraftRules) {
  R::State s;
  EXPECT_EQ(s.hotKeyDisplayText(), "None");
  // The modifiers are passed in the reverse of the order expected below, which shows that the text
  // does not follow the caller's order.
  s.hotKey = hotKey(Key::k, {kCommand, kShift, kOption, kControl});
  EXPECT_EQ(s.hotKeyDisplayText(), "⌃⌥⇧⌘K");
  s.hotKey = hotKey(Key::return_, {kCommand});
  EXPECT_EQ(s.hotKeyDisplayText(), "⌘↩");

  // F13 and F5 pass without Control, Option or Command, while a letter needs more than Shift:
  // Shift+A fails and Control+Shift+A passes. Without a key, modifiers alone are not enough.
  struct Case {
    std::optional<Key> key;
    std::uint64_t flags;
    bool valid;
  } cases[] = {
      {Key::f13, 0, true},
      {Key::f5, kShift, true},
      {Key::a, kShift, false},
      {Key::a, 0, false},
      {std::nullopt, kControl, false},
      {Key::a, kControl | kShift, true},
      {Key::space, kOption, true},
  };
  for (const auto& c : cases) {
    R::State d;
    d.draftKey = c.key;
    d.draftModifiers = c.flags;
    EXPECT_EQ(d.isDraftValid(), c.valid) << (c.key ? displayName(*c.key, true) : "none");
  }
  EXPECT_EQ(HotKeyConfiguration{}.title, "Keyboard Shortcut:");
  EXPECT_NE((HotKeyConfiguration{1, false, "A"}), (HotKeyConfiguration{1, false, "B"}));
}

TEST(HotKeyRecorder, AppearingLoadsTheShortcutWithItsWarningAndNoneClearsEverything) {
  Desk desk;
  const auto taken = hotKey(Key::space, {kCommand});
  // The manager did register the key, and the desktop uses it too. That gives a warning, not an
  // error.
  desk.statuses.insert_or_assign(1, HotKeyStatus::registered(taken));
  desk.take(taken);
  platform::TestStore<R::State, R::Action> store(makeRecorderState({}), &R::reduce,
                                                 desk.dependencies());
  store.send(R::onAppear{});
  store.receive(R::onStatusResponse{HotKeyStatus::registered(taken)}, [&](R::State& s) {
    adopt(s, taken);
    s.issue = kWarning;
  });
  desk.statuses.insert_or_assign(
      1, HotKeyStatus::failedToRegister(taken, HotKeyManagerError::carbonHotKeyExists));
  // Appearing again reads the status afresh. The shortcut is the same, so only the issue changes,
  // from the warning to the error.
  store.send(R::onAppear{});
  store.receive<R::onStatusResponse>([&](R::State& s) {
    s.issue = Issue{Issue::Kind::error,
                    "This keyboard shortcut is already in use by another application."};
  });
  // With no status for the id, appearing clears the shortcut, the draft and the issue together.
  desk.statuses.clear();
  store.send(R::onAppear{});
  store.receive(R::onStatusResponse{std::nullopt}, [](R::State& s) {
    s.hotKey.reset();
    s.submittedHotKey.reset();
    s.draftKey.reset();
    s.draftModifiers = 0;
    s.issue.reset();
  });
}

// A stored shortcut another program held when the row appeared is taken by the manager once it is
// free: the row's "in use" error goes with it, without reopening Settings.
TEST(HotKeyRecorder, TheInUseErrorGoesOnceTheManagerTakesTheFreedKey) {
  Desk desk;
  const auto key = hotKey(Key::f9, {kControl});
  auto stored = appearHeldElsewhere(desk, key);
  auto& store = *stored;
  // One interval lets the watch look once. The manager still does not hold the key, so no action
  // arrives.
  desk.clock->advance(QuorKit::HotKeyManager::kTakenElsewhereRetryInterval);
  store.executor().runUntilIdle();  // still held elsewhere: nothing changes
  // The other program lets it go; the manager's next attempt takes it.
  desk.statuses.insert_or_assign(1, HotKeyStatus::registered(key));
  // Both maps are set, as the fake's own register_ would do on success.
  desk.held.insert_or_assign(1, key);
  desk.clock->advance(QuorKit::HotKeyManager::kTakenElsewhereRetryInterval);
  store.receive(R::onHeldKeyRegistered{key}, [](R::State& s) { s.issue.reset(); });
  // The watch ends once the key is registered; an effect still in flight would mean it went on
  // polling.
  EXPECT_EQ(store.effectsInFlight(), 0u);
}

// The key is freed while the editor is open: the editor keeps its error, but Cancel brings the row
// back to the stored shortcut as it is now, working; one still held elsewhere keeps its error.
TEST(HotKeyRecorder, CancelShowsTheStoredShortcutAsItIsNow) {
  Desk desk;
  const auto key = hotKey(Key::f9, {kControl});
  auto stored = appearHeldElsewhere(desk, key);
  auto& store = *stored;
  store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
  store.send(R::cancelButtonClicked{}, [](R::State& s) { s.isEditorPresented = false; });
  // Gives whatever Cancel started a chance to run before the error is checked, so that a late
  // change would be noticed.
  store.executor().runUntilIdle();
  EXPECT_EQ(store.state().issue, kInUse) << "still held elsewhere";

  // Opens the sheet through the presentation binding this time, not through the Edit button; the
  // state change is the same.
  store.send(R::isEditorPresentedChanged{true}, [](R::State& s) { s.isEditorPresented = true; });
  desk.statuses.insert_or_assign(1, HotKeyStatus::registered(key));
  desk.held.insert_or_assign(1, key);
  desk.clock->advance(QuorKit::HotKeyManager::kTakenElsewhereRetryInterval);
  store.receive(R::onHeldKeyRegistered{key});  // the open editor keeps what it shows
  // Cancel asks again what the id holds, so onHeldKeyRegistered arrives a second time, and with
  // the editor closed it now clears the error.
  store.send(R::cancelButtonClicked{}, [](R::State& s) { s.isEditorPresented = false; });
  store.receive(R::onHeldKeyRegistered{key}, [](R::State& s) { s.issue.reset(); });

  // The same through the editor's dismissal, with the warning of a desktop shortcut.
  desk.take(key);
  store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
  store.send(R::onSelectKey{Key::f10}, [](R::State& s) { s.draftKey = Key::f10; });
  // From here registrations fail, so F10 is refused while held still has F9.
  desk.refuse = HotKeyManagerError::carbonHotKeyExists;
  const auto refused = hotKey(Key::f10, {kControl});
  store.send(R::saveButtonClicked{}, [&](R::State& s) { s.submittedHotKey = refused; });
  store.receive<R::onRegistrationResponse>([&](R::State& s) { s.issue = kInUse; });
  // The draft and the submitted key return to F9. The modifiers are not listed because F9 and F10
  // were both used with Control.
  store.send(R::isEditorPresentedChanged{false}, [&](R::State& s) {
    s.isEditorPresented = false;
    s.draftKey = Key::f9;
    s.submittedHotKey = key;
  });
  // The key is held, so the error of the refused draft goes. The desktop now uses the same
  // combination, so the warning takes its place.
  store.receive(R::onHeldKeyRegistered{key}, [](R::State& s) { s.issue = kWarning; });
  store.finish();
}

TEST(HotKeyRecorder, IgnoringWarningsNeverAsksTheDesktop) {
  Desk desk;
  const auto taken = hotKey(Key::space, {kCommand});
  desk.take(taken);
  // The true in the configuration turns the warnings off. The same kind of status on a taken key
  // gives kWarning under the default configuration.
  platform::TestStore<R::State, R::Action> store(makeRecorderState({1, true, "x"}), &R::reduce,
                                                 desk.dependencies());
  // The response is sent directly, without onAppear, and the expected change contains no issue.
  store.send(R::onStatusResponse{HotKeyStatus::registered(taken)},
             [&](R::State& s) { adopt(s, taken); });
  EXPECT_TRUE(std::find(desk.calls.begin(), desk.calls.end(), "probe") == desk.calls.end());
}

TEST(HotKeyRecorder, EditSaveRegistersAValidDraftAndClosesTheEditor) {
  Desk desk;
  platform::TestStore<R::State, R::Action> store(makeRecorderState({}), &R::reduce,
                                                 desk.dependencies());
  store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
  // The draft equals what was last submitted, here nothing at all, so Save does not even raise the
  // validation message.
  store.send(R::saveButtonClicked{});  // nothing changed: nothing happens
  store.send(R::onSelectKey{Key::a}, [](R::State& s) { s.draftKey = Key::a; });
  store.send(R::saveButtonClicked{}, [](R::State& s) {
    s.saveValidationPopover = R::State::SaveValidationPopover{std::string(kInvalidShortcutMessage)};
  });
  // An edit takes the popover away even though Shift+A is still invalid; the next Save brings it
  // back.
  store.send(R::binding{R::binding::Field::shift, true}, [](R::State& s) {
    s.draftModifiers = kShift;
    s.saveValidationPopover.reset();
  });
  store.send(R::saveButtonClicked{}, [](R::State& s) {
    s.saveValidationPopover = R::State::SaveValidationPopover{std::string(kInvalidShortcutMessage)};
  });
  // Dismissing the popover leaves the draft alone, so Shift stays set for the next step.
  store.send(R::binding{R::binding::Field::saveValidationPopover, false},
             [](R::State& s) { s.saveValidationPopover.reset(); });
  store.send(R::binding{R::binding::Field::control, true},
             [](R::State& s) { s.draftModifiers = kShift | kControl; });
  EXPECT_TRUE(desk.calls.empty()) << "an invalid draft never reaches the manager";

  const auto saved = hotKey(Key::a, {kControl, kShift});
  // submittedHotKey is set at once, before the manager answers. hotKey and the editor change only
  // with the response.
  store.send(R::saveButtonClicked{}, [&](R::State& s) { s.submittedHotKey = saved; });
  store.receive(R::onRegistrationResponse{saved, HotKeyStatus::registered(saved)},
                [&](R::State& s) {
                  s.isEditorPresented = false;
                  adopt(s, saved);
                });
  EXPECT_EQ(store.state().hotKeyDisplayText(), "⌃⇧A");
}

TEST(HotKeyRecorder, AFailedSaveKeepsTheWorkingShortcutAndTheEditorOpen) {
  Desk desk;
  const auto before = hotKey(Key::k, {kControl});
  const auto draft = hotKey(Key::j, {kControl});
  // Desk and the initial state are set up to agree on a working Control+K, without going through
  // onAppear.
  desk.held[1] = before;
  R::State initial = makeRecorderState({});
  adopt(initial, before);
  platform::TestStore<R::State, R::Action> store(initial, &R::reduce, desk.dependencies());
  store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
  store.send(R::onSelectKey{Key::j}, [](R::State& s) { s.draftKey = Key::j; });
  desk.refuse = HotKeyManagerError::carbonHotKeyExists;
  store.send(R::saveButtonClicked{}, [&](R::State& s) { s.submittedHotKey = draft; });
  // The row keeps the shortcut that still works.
  store.receive<R::onRegistrationResponse>([&](R::State& s) { s.issue = kInUse; });
  // The refused draft is also the last one submitted, so there is no change to save although
  // hotKey still differs from it.
  EXPECT_FALSE(store.state().hasDraftChanges()) << "Save stays disabled until the draft changes";
  store.send(R::binding{R::binding::Field::option, true}, [](R::State& s) {
    s.draftModifiers = kControl | kOption;
  });  // the error survives edits
  // Cancel returns both the draft and submittedHotKey to the working shortcut, undoing the refused
  // Control+J and the added Option.
  store.send(R::cancelButtonClicked{}, [&](R::State& s) {
    s.isEditorPresented = false;
    s.draftKey = Key::k;
    s.draftModifiers = kControl;
    s.submittedHotKey = before;
  });
  // The error was the draft's: the shortcut the id still holds is the one shown, and it works.
  store.receive(R::onHeldKeyRegistered{before}, [](R::State& s) { s.issue.reset(); });
  EXPECT_EQ(store.state().hotKeyDisplayText(), "⌃K");
  // Shown again, the row asks the manager, whose status is the failed attempt: it shows the same.
  store.send(R::onAppear{});
  // The status in Desk is still the failure for Control+J, but the response reports Control+K as
  // registered, taken from what the id holds.
  store.receive(R::onStatusResponse{HotKeyStatus::registered(before)});

  // A manager that answers with no status has not registered anything.
  desk.refuse.reset();
  // Registering now erases the status, so the response carries nullopt, which counts as neither
  // success nor a known failure.
  desk.forgetOnRegister = true;
  store.send(R::editButtonClicked{}, [](R::State& s) { s.isEditorPresented = true; });
  store.send(R::onSelectKey{Key::h}, [](R::State& s) { s.draftKey = Key::h; });
  const auto third = hotKey(Key::h, {kControl});
  store.send(R::saveButtonClicked{}, [&](R::State& s) {
    s.submittedHotKey = third;
    s.issue.reset();
  });
  // The row stops showing a shortcut and gives a general error. The draft is kept, and the editor
  // stays open for another try.
  store.receive(R::onRegistrationResponse{third, std::nullopt}, [](R::State& s) {
    s.hotKey.reset();
    s.issue = Issue{Issue::Kind::error, "Something went wrong."};
  });
  EXPECT_TRUE(store.state().isEditorPresented);
}

TEST(HotKeyRecorder, WarningsGoWithEditsAndComeBackOnCancelDeleteClearsAll) {
  Desk desk;
  const auto taken = hotKey(Key::space, {kCommand});
  desk.take(taken);
  R::State initial = makeRecorderState({});
  adopt(initial, taken);
  initial.issue = kWarning;
  platform::TestStore<R::State, R::Action> store(initial, &R::reduce, desk.dependencies());
  store.send(R::isEditorPresentedChanged{true}, [](R::State& s) { s.isEditorPresented = true; });
  // A warning belongs to the shown shortcut and goes as soon as the draft differs, unlike an
  // error, which stays through edits.
  store.send(R::onSelectKey{Key::b}, [](R::State& s) {
    s.draftKey = Key::b;
    s.issue.reset();
  });
  // The warning is back within the same action, not through a later response. Only the key is
  // restored, because Command was never changed.
  store.send(R::isEditorPresentedChanged{false}, [](R::State& s) {
    s.isEditorPresented = false;
    s.draftKey = Key::space;
    s.issue = kWarning;
  });
  // Delete clears the state at once, without waiting for an answer from the manager.
  store.send(R::deleteButtonClicked{}, [](R::State& s) {
    s.hotKey.reset();
    s.submittedHotKey.reset();
    s.draftKey.reset();
    s.draftModifiers = 0;
    s.issue.reset();
  });
  store.finish();
  // Read after finish(). The log may also contain probes, so the test looks at the last call,
  // which must be the release of id 1.
  EXPECT_EQ(desk.calls.back(), "unregister 1");
}

}  // namespace
}  // namespace QuorKitPrivate
