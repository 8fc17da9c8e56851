/*
 * These tests drive HotKeyManager, its client wrapper and the shortcut migration over in-memory
 * fakes. A fixture builds the manager with fake defaults, fake Carbon calls, a hand-off recorder
 * and a clock that moves only when told. Tests store a table or register shortcuts, call start,
 * deliver events, and then compare grabs, statuses, stored entries and write counts. Timed work
 * takes two steps: advance the clock, then drain the main executor so that the woken tasks run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Defaults/Tests/DefaultsTestSupport.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Tests/HotKeyManager/HotKeyFakes.h"

namespace {

using namespace hotkeytest;
using namespace std::chrono_literals;

// In the raw numbers used below, option is 0x800 (2048), command 0x100 (256) and control 0x1000
// (4096). Key code 49 is space and 98 is F7.
constexpr std::int64_t kOption = Modifiers::kCarbonOption, kCommand = Modifiers::kCarbonCommand;
const HotKey kOptionSpace{Key::space, Modifiers::fromCarbon(kOption)};
const HotKey kCommandSpace{Key::space, Modifiers::fromCarbon(kCommand)};
const HotKey kControlF7{Key::f7, Modifiers::fromCarbon(Modifiers::kCarbonControl)};

// The stored form of one shortcut. The table maps an id written as text to such a dictionary.
Dictionary entry(std::int64_t code, std::int64_t modifiers) {
  return Dictionary{{"keyCode", UntypedValue(code)}, {"modifiers", UntypedValue(modifiers)}};
}

// One manager over fakes, built inside the scope that provides them.
struct Fixture {
  FakeDefaults defaults;
  FakeCarbon carbon;
  std::map<std::uint32_t, HotKeyHandOff> handOffs;  // by shortcut id
  // Shared with the manager through the dependencies, so both see the same time.
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::optional<NSEventValue> currentEvent;
  // Declared after the fakes because it calls into them, through closures that hold their
  // addresses.
  std::unique_ptr<HotKeyManager> manager;

  // The manager is created in the second closure, where the overrides are in force, so it picks up
  // the fakes and not the live clients.
  Fixture() {
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<UserDefaultsClient>(defaults.client());
          v.set<CarbonEventsCoreClient>(carbon.client());
          KeyboardHandOffClient handOff;
          handOff.setHandOff = [this](EventHotKeyID id, HotKeyHandOff given) {
            // Runs inside the manager's call, so each hand-off any test sets is checked for the
            // right signature.
            EXPECT_EQ(id.signature, HotKeyManager::signature());
            handOffs[id.id] = given;
          };
          v.set<KeyboardHandOffClient>(handOff);
          NSEventClient events;
          // In seconds: repeats start 500 ms after a press and follow every 100 ms. The repeat
          // test's clock steps rely on these two values.
          events.keyRepeatDelay = [] { return 0.5; };
          events.keyRepeatInterval = [] { return 0.1; };
          v.set<NSEventClient>(events);
          NSApplicationClient app;
          app.currentEvent = [this] { return currentEvent; };
          v.set<NSApplicationClient>(app);
          v.set<platform::ContinuousClockKey>(clock);
        },
        [&] { manager = std::make_unique<HotKeyManager>(); });
  }
  // The manager goes first, while the fakes it releases its grabs to still exist. The drain then
  // lets its remaining tasks finish, so none is left on the shared executor for the next test.
  ~Fixture() {
    manager.reset();
    drain();
  }
  static void drain() { platform::fallbackMainExecutor().runUntilIdle(); }
  // Puts the table straight into the domain, bypassing setAny, so the write counter sees only the
  // manager's own writes.
  void storeTable(Dictionary table) {
    defaults.domain.insert_or_assign(std::string(kShortcutsDefaultsKey),
                                     UntypedValue(std::move(table)));
  }
};

TEST(HotKeyManager, StartRegistersTheUsableStoredShortcutsOnce) {
  Fixture f;
  // Only two entries are usable. "+1" reads as id 1, and its 0x500 is command (0x100) plus 0x400,
  // which is dropped. "5" is control with F7. The others fail on the name, the key code, the
  // missing modifiers or the type.
  f.storeTable({{"abc", UntypedValue(entry(49, kOption))},
                {"+1", UntypedValue(entry(49, 0x500))},
                {"2", UntypedValue(entry(55, kOption))},
                {"3", UntypedValue(Dictionary{{"keyCode", UntypedValue(std::int64_t{3})}})},
                {"4", UntypedValue(std::string("not a dictionary"))},
                {"5", UntypedValue(entry(98, Modifiers::kCarbonControl))}});
  f.manager->start();
  EXPECT_EQ(f.carbon.held(), (std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>{
                                 {1, {49, 0x100}}, {5, {98, 0x1000}}}));
  EXPECT_EQ(f.carbon.installs, 1);
  EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kCommandSpace));
  // Unusable entries stay; "+1" is joined by a normalised "1" with the caps-lock bit dropped.
  auto table = f.defaults.table();
  for (auto name : {"abc", "+1", "2", "3", "4", "5", "1"})
    EXPECT_TRUE(table.contains(name)) << name;
  EXPECT_EQ(*table.at("1").asDictionary(), entry(49, 256));
  for (auto options : f.carbon.options) EXPECT_EQ(options, 1u);

  // A second start on a running manager must neither install a handler nor write the table.
  const int writes = f.defaults.writes;
  f.manager->start();
  EXPECT_EQ(f.carbon.installs, 1);
  EXPECT_EQ(f.defaults.writes, writes);

  // stop releases everything but keeps table and statuses; start brings it all back without a
  // second handler.
  f.manager->stop();
  EXPECT_TRUE(f.carbon.held().empty());
  EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kCommandSpace));
  // A repeated stop must do no harm, and the start after it must still bring both grabs back.
  f.manager->stop();
  f.manager->start();
  EXPECT_EQ(f.carbon.held().size(), 2u);
  EXPECT_EQ(f.carbon.installs, 1);
}

// A preset table may hold what the recorder would never save: a plain key would take every
// typed "a" (or Return, or Space) from the application in front. It is not registered, the table
// keeps it, and the log says why and where to set another.
TEST(HotKeyManager, AStoredShortcutTheRecorderWouldRefuseIsNotRegisteredAndSaidSo) {
  constexpr std::int64_t kShift = Modifiers::kCarbonShift, kControl = Modifiers::kCarbonControl;
  const struct {
    const char* name;
    std::int64_t keyCode, modifiers;
    bool registered;
  } cases[] = {
      {"a alone", 0, 0, false},      {"Return alone", 36, 0, false},
      {"Space alone", 49, 0, false}, {"Shift+a", 0, kShift, false},
      {"F1 alone", 122, 0, true},    {"Shift+F5", 96, kShift, true},
      {"Ctrl+a", 0, kControl, true}, {"Shift+Alt+Space", 49, kShift | kOption, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.storeTable({{"1", UntypedValue(entry(c.keyCode, c.modifiers))}});
    // Must exist before start, because the message is logged while the stored table is being read.
    platform::testing::LogCapture log;
    f.manager->start();
    using Held = std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>;
    Held wanted;
    if (c.registered) wanted[1] = {c.keyCode, c.modifiers};
    EXPECT_EQ(f.carbon.held(), wanted);
    EXPECT_EQ(f.manager->registeredHotKey(1).has_value(), c.registered);
    // Compares the whole sentence, numbers included, and expects it exactly when the shortcut was
    // refused.
    EXPECT_EQ(log.contains("The stored keyboard shortcut 1 (keyCode " + std::to_string(c.keyCode) +
                           ", modifiers " + std::to_string(c.modifiers) +
                           ") is not registered: " + std::string(kInvalidShortcutMessage)),
              !c.registered)
        << (log.lines().empty() ? "nothing logged" : log.lines().front());
    EXPECT_EQ(*f.defaults.table().at("1").asDictionary(), entry(c.keyCode, c.modifiers));
  }
}

// What a press does with the keys typed after it is set by shortcut id, registered or not (the
// panel sets it before the hot keys start), under the manager's signature; an id outside the
// identifier's 32 bits is never registered and is left out.
TEST(HotKeyManager, HandOffsGoToTheHandOffClientByShortcutId) {
  Fixture f;
  const HotKeyHandOff hold{HotKeyHandOff::Kind::holdForWindow, 0};
  const HotKeyHandOff give{HotKeyHandOff::Kind::giveToWindow, 0x42};
  // Id 1 has no registration and the manager has not started, yet its hand-off must already
  // arrive.
  f.manager->setHandOff(1, hold);
  f.manager->register_(kOptionSpace, 2, true);
  f.manager->setHandOff(2, give);
  // -1 and 2^32 fall just outside 0 to 4294967295. Cut to 32 bits they would become 4294967295 and
  // 0 and show up as extra map entries.
  f.manager->setHandOff(-1, give);
  f.manager->setHandOff(std::int64_t{1} << 32, give);
  EXPECT_EQ(f.handOffs, (std::map<std::uint32_t, HotKeyHandOff>{{1, hold}, {2, give}}));
}

TEST(HotKeyManager, TwoStoredIdsWithOneHotKeyConflict) {
  Fixture f;
  f.storeTable({{"1", UntypedValue(entry(49, kOption))}, {"2", UntypedValue(entry(49, kOption))}});
  // Id 1 gets the hot key and id 2 is refused. The status says userConflict, not
  // carbonHotKeyExists, because the holder is the manager itself.
  f.manager->start();
  EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kOptionSpace));
  EXPECT_EQ(f.manager->status(2),
            HotKeyStatus::failedToRegister(kOptionSpace, HotKeyManagerError::userConflict));
}

TEST(HotKeyManager, AFailedRegistrationKeepsTheIdsWorkingHotKey) {
  Fixture f;
  // Registering grabs at once, without start, so the checks on held below work on a manager that
  // has not started.
  f.manager->register_(kOptionSpace, 1, true);
  f.manager->register_(kControlF7, 2, true);
  const auto tableBefore = f.defaults.table();
  const int writesBefore = f.defaults.writes;

  // Taken by another client.
  f.carbon.takenElsewhere.insert({49, 0x100});
  f.manager->register_(kCommandSpace, 1, true);
  EXPECT_EQ(f.manager->status(1),
            HotKeyStatus::failedToRegister(kCommandSpace, HotKeyManagerError::carbonHotKeyExists));
  // The status reports the refused command+space, while the grab is still option+space (0x800).
  // Status and grab can differ after a failure.
  EXPECT_EQ(f.carbon.held().at(1), (std::pair<std::uint32_t, std::uint32_t>{49, 0x800}));
  EXPECT_TRUE(f.manager->holds(kOptionSpace));

  // Held by another id of ours.
  f.manager->register_(kControlF7, 1, true);
  EXPECT_EQ(f.manager->status(1),
            HotKeyStatus::failedToRegister(kControlF7, HotKeyManagerError::userConflict));
  EXPECT_EQ(f.carbon.held().size(), 2u);

  // Out of range ids.
  for (std::int64_t id : {std::int64_t{-1}, std::int64_t{4294967296}}) {
    // 4294967296 is 2^32, one more than an id can hold. The refusal is recorded under the full
    // 64-bit id, so status finds it again.
    f.manager->register_(kCommandSpace, id, true);
    EXPECT_EQ(f.manager->status(id),
              HotKeyStatus::failedToRegister(kCommandSpace, HotKeyManagerError::unknown));
  }
  // Saving the held hot key again after those refusals succeeds: the status is no longer the
  // refused attempt, and nothing is registered or stored twice.
  const auto attempts = f.carbon.options.size();
  // The id still holds this combination, so success needs no new Carbon call; one would be refused
  // by our own grab. The attempt and write counts prove that none was made.
  f.manager->register_(kOptionSpace, 1, true);
  EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kOptionSpace));
  EXPECT_EQ(f.carbon.options.size(), attempts);
  EXPECT_EQ(f.defaults.table(), tableBefore);
  EXPECT_EQ(f.defaults.writes, writesBefore);

  // The held hot key still fires.
  std::vector<EventType> events;
  f.manager->setHandler(1, [&](EventType e) { events.push_back(e); });
  // start makes sure the event handler is installed, which deliver needs.
  f.manager->start();
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyPressed, 1), noErr);
  EXPECT_EQ(events, std::vector<EventType>{EventType::plainKeyDown});

  // A successful change releases the old one and stores the new one.
  f.carbon.takenElsewhere.clear();
  f.manager->register_(kCommandSpace, 1, true);
  EXPECT_EQ(f.carbon.held().at(1), (std::pair<std::uint32_t, std::uint32_t>{49, 0x100}));
  // After the change the old combination must be free again, or it would stay blocked for every
  // program.
  EXPECT_FALSE(f.manager->holds(kOptionSpace));
  EXPECT_EQ(*f.defaults.table().at("1").asDictionary(), entry(49, 0x100));

  // The same hot key again changes nothing, not even the table.
  const int writes = f.defaults.writes;
  // The write count stays the same because an unchanged hot key is not stored again.
  f.manager->register_(kCommandSpace, 1, true);
  EXPECT_EQ(f.defaults.writes, writes);
}

TEST(HotKeyManager, AStoredShortcutAnotherProgramHoldsIsTakenOnceItIsFree) {
  Fixture f;
  f.storeTable({{"1", UntypedValue(entry(49, kOption))}, {"2", UntypedValue(entry(98, 0x1000))}});
  // 0x800 is option, so this blocks id 1 only; id 2 registers normally.
  f.carbon.takenElsewhere.insert({49, 0x800});
  f.manager->start();
  // Lets the retry task reach its sleep on the test clock. Advancing before that would wake
  // nobody.
  f.drain();
  const auto failed =
      HotKeyStatus::failedToRegister(kOptionSpace, HotKeyManagerError::carbonHotKeyExists);
  EXPECT_EQ(f.manager->status(1), failed);
  const auto retry = HotKeyManager::kTakenElsewhereRetryInterval;
  // The combination is still taken, so this retry fails and has to schedule another one.
  f.clock->advance(retry);
  f.drain();
  EXPECT_EQ(f.manager->status(1), failed) << "still held elsewhere";

  f.carbon.takenElsewhere.clear();
  // One millisecond short of the interval nothing may happen, although the combination is already
  // free. The last millisecond then triggers the retry.
  f.clock->advance(retry - 1ms);
  f.drain();
  EXPECT_EQ(f.manager->status(1), failed);
  f.clock->advance(1ms);
  f.drain();
  EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kOptionSpace));
  EXPECT_EQ(f.carbon.held().size(), 2u);
  // Once nothing is waiting for a combination, the retry task must end instead of sleeping on.
  EXPECT_EQ(f.clock->sleeperCount(), 0u) << "nothing left to retry";

  // No retries while stopped, nor for a shortcut the user removed meanwhile.
  struct Case {
    const char* what;
    std::function<void(Fixture&)> step;
  };
  const Case cases[] = {
      {"stop", [](Fixture& f) { f.manager->stop(); }},
      {"unregister", [](Fixture& f) { f.manager->unregister(1); }},
  };
  for (const Case& c : cases) {
    f.manager->stop();
    f.carbon.takenElsewhere.insert({49, 0x800});
    f.manager->start();
    f.drain();
    // Applied while a retry is pending, so the step itself has to cancel it.
    c.step(f);
    f.carbon.takenElsewhere.clear();
    // Taken after the combination was freed. Any later attempt would succeed and would also raise
    // this count.
    const auto attempts = f.carbon.options.size();
    f.clock->advance(retry);
    f.drain();
    EXPECT_EQ(f.carbon.options.size(), attempts) << c.what;
    EXPECT_EQ(f.clock->sleeperCount(), 0u) << c.what;
    // Restores the entry for a following case, since unregister removes it from the table.
    f.storeTable({{"1", UntypedValue(entry(49, kOption))}});
  }
}

TEST(HotKeyManager, UnregisterForgetsAndWritesEvenWhenNothingWasRegistered) {
  Fixture f;
  f.manager->register_(kOptionSpace, 1, true);
  f.manager->unregister(1);
  EXPECT_EQ(f.manager->status(1), std::nullopt);
  EXPECT_TRUE(f.carbon.held().empty());
  EXPECT_FALSE(f.defaults.table().contains("1"));
  const int writes = f.defaults.writes;
  // Id 7 was never registered, yet the table is written once more. Callers can count on a write
  // for each unregister.
  f.manager->unregister(7);
  EXPECT_EQ(f.defaults.writes, writes + 1);
}

TEST(HotKeyManager, DefaultsApplyUntilATableIsStored) {
  {
    Fixture f;
    f.manager->registerDefaults({{1, kOptionSpace}});
    // Defaults only fill the registration domain; nothing is grabbed before start.
    EXPECT_TRUE(f.carbon.held().empty());
    f.manager->start();
    EXPECT_EQ(f.manager->status(1), HotKeyStatus::registered(kOptionSpace));
    // table() reads the stored domain only, so finding the entry there shows that start wrote the
    // default out.
    EXPECT_EQ(*f.defaults.table().at("1").asDictionary(), entry(49, kOption));
  }
  {
    Fixture f;
    f.storeTable({{"2", UntypedValue(entry(98, Modifiers::kCarbonControl))}});
    f.manager->registerDefaults({{1, kOptionSpace}});
    f.manager->start();
    // A stored table replaces the defaults as a whole. They are not merged by id, so the default
    // for id 1 has no effect.
    EXPECT_EQ(f.manager->status(1), std::nullopt);
    EXPECT_EQ(f.manager->status(2), HotKeyStatus::registered(kControlF7));
  }
}

TEST(HotKeyManager, EventsThatAreNotOursArePassedOn) {
  Fixture f;
  f.manager->register_(kOptionSpace, 1, true);
  int calls = 0;
  f.manager->setHandler(1, [&](EventType) { ++calls; });
  f.manager->setHandler(3, [&](EventType) { ++calls; });  // no registration
  f.manager->start();
  // The id matches but the signature belongs to someone else, so the event must go on to other
  // handlers.
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyPressed, 1, fourCharCode("ABCD")), eventNotHandledErr);
  // A handler without a registration is not enough to claim an event.
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyPressed, 3), eventNotHandledErr);
  EXPECT_EQ(f.manager->handleCarbonEvent(nullptr), eventNotHandledErr);
  EXPECT_EQ(calls, 0);
  // An unknown event kind for one of our own hot keys is consumed, but reaches no handler.
  EXPECT_EQ(f.carbon.deliver(99, 1), noErr);
  EXPECT_EQ(calls, 0);
}

TEST(HotKeyManager, APressBeforeAnyoneListensReachesTheHandlerSetNext) {
  Fixture f;
  f.manager->register_(kControlF7, 2, true);
  f.manager->start();
  // Grabbed, so the press reached nobody else: it is ours to keep, once; its release is not.
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyPressed, 2), noErr);
  // A second press before anyone listens is accepted too, but does not add to the first: one press
  // is kept, not a queue.
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyPressed, 2), noErr);
  EXPECT_EQ(f.carbon.deliver(kEventHotKeyReleased, 2), eventNotHandledErr);
  std::vector<EventType> events;
  f.manager->setHandler(2, [&](EventType e) { events.push_back(e); });
  // The kept press is handed over inside setHandler itself, so no drain is needed before this
  // check.
  EXPECT_EQ(events, std::vector<EventType>{EventType::plainKeyDown});
  f.manager->setHandler(2, [&](EventType e) { events.push_back(e); });
  EXPECT_EQ(events.size(), 1u) << "a kept press is handed out once";
  // One second is well past the 500 ms delay, so a repeat started by the kept press would have
  // shown up.
  f.clock->advance(1s);
  f.drain();
  EXPECT_EQ(events.size(), 1u) << "a kept press does not repeat";
}

TEST(HotKeyManager, AHeldHotKeyRepeatsAfterTheDelayAtTheInterval) {
  Fixture f;
  f.manager->register_(kOptionSpace, 1, true);
  f.manager->register_(kControlF7, 2, true);
  HotKey optionShiftSpace{Key::space, Modifiers::fromCarbon(kOption | Modifiers::kCarbonShift)};
  f.manager->register_(optionShiftSpace, 3, true);
  std::map<std::int64_t, std::vector<EventType>> events;
  for (std::int64_t id : {1, 2, 3})
    f.manager->setHandler(id, [&, id](EventType e) { events[id].push_back(e); });
  f.manager->start();
  // The second field marks a repeat, which sets it apart from plainKeyDown.
  const EventType repeat{EventType::Kind::keyDown, true};

  f.carbon.deliver(kEventHotKeyPressed, 1);
  f.drain();
  EXPECT_EQ(events[1], std::vector<EventType>{EventType::plainKeyDown});
  // Stops 1 ms before the 500 ms delay ends, to show that the first repeat does not come early.
  f.clock->advance(499ms);
  f.drain();
  EXPECT_EQ(events[1].size(), 1u);
  f.clock->advance(1ms);
  f.drain();
  EXPECT_EQ(events[1].back(), repeat);
  // Each interval needs its own drain, because the next sleep is scheduled only when the task has
  // run.
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(100ms);
    f.drain();
  }
  // One press, one repeat after the delay and three at the interval: 1 + 1 + 3 = 5.
  EXPECT_EQ(events[1].size(), 5u);

  // Adding shift while holding moves the repeats to the shortcut with the new modifiers.
  f.currentEvent = NSEventValue::other(NSEventType::flagsChanged, {}, 0, 0,
                                       Modifiers::kCocoaOption | Modifiers::kCocoaShift);
  // The current event now reports option and shift. The next repeat therefore goes to id 3, which
  // has those modifiers with the same key, and id 3 gets no plain key down first.
  f.clock->advance(100ms);
  f.drain();
  EXPECT_EQ(events[3], std::vector<EventType>{repeat});
  f.currentEvent.reset();

  // A second hot key takes over; releasing it ends every repeat.
  f.carbon.deliver(kEventHotKeyPressed, 2);
  f.drain();
  // Taken after the press of id 2, so any growth would mean that the first hot key still repeats.
  const auto firstCount = events[1].size() + events[3].size();
  // The new press starts with the full delay again: 500 ms gives its first repeat and 100 ms more
  // the second.
  for (auto step : {500ms, 100ms}) {
    f.clock->advance(step);
    f.drain();
  }
  EXPECT_EQ(events[1].size() + events[3].size(), firstCount);
  EXPECT_EQ(events[2], (std::vector<EventType>{EventType::plainKeyDown, repeat, repeat}));
  f.carbon.deliver(kEventHotKeyReleased, 2);
  f.drain();
  EXPECT_EQ(events[2].back(), EventType::plainKeyUp);
  f.clock->advance(1s);
  f.drain();
  EXPECT_EQ(events[2].back(), EventType::plainKeyUp);
  // No sleeper left means the repeat task ended and is not merely silent.
  EXPECT_EQ(f.clock->sleeperCount(), 0u);

  // stop ends repeats as well.
  f.carbon.deliver(kEventHotKeyPressed, 1);
  f.drain();
  // Stopped while the key is still down. No release event will come, so stop itself has to end the
  // repeats.
  f.manager->stop();
  f.drain();
  const auto afterStop = events[1].size();
  f.clock->advance(1s);
  f.drain();
  EXPECT_EQ(events[1].size(), afterStop);
}

// The client and the migration.

struct ClientFixture : Fixture {
  // The client looks the manager up through the closure. As a member of the derived struct it is
  // destroyed before the base destructor resets the manager.
  HotKeyManagerClient client =
      HotKeyManagerClient::over([this]() -> HotKeyManager& { return *manager; });
};

TEST(HotKeyManagerClient, OnlyTheNewestPressesStreamReceivesAndTheOlderFinishes) {
  ClientFixture f;
  f.client.register_(kOptionSpace, 1);
  EXPECT_EQ(f.client.status(1), HotKeyStatus::registered(kOptionSpace));
  EXPECT_EQ(f.client.status(2), std::nullopt);
  f.client.start();

  auto older = f.client.presses(1);
  // An id has one handler, so the second stream takes the place of the first and must also finish
  // it.
  auto newer = f.client.presses(1);
  f.carbon.deliver(kEventHotKeyPressed, 1);
  f.carbon.deliver(kEventHotKeyReleased, 1);
  auto read = [](platform::AsyncStream<EventType>& stream) {
    // The stream is passed as a parameter and not captured: a coroutine copies its parameters into
    // its own frame, whereas captures stay in the lambda object.
    return platform::blockingWait(
        [](platform::AsyncStream<EventType>* s) -> platform::Task<std::vector<EventType>> {
          std::vector<EventType> out;
          while (auto e = co_await s->next()) {
            out.push_back(*e);
            // The newer stream remains open after the release, so without this break the loop
            // would wait for an event that never comes.
            if (*e == EventType::plainKeyUp) break;
          }
          co_return out;
        }(&stream));
  };
  EXPECT_TRUE(read(older).empty());  // finished, not left hanging
  EXPECT_EQ(read(newer), (std::vector<EventType>{EventType::plainKeyDown, EventType::plainKeyUp}));
}

TEST(HotKeyManagerClient, TestValueReportsAndReturnsNeutralValues) {
  // Must be in place before the first call, to collect the reports that the unimplemented members
  // make.
  platform::testing::IssueRecorder issues;
  auto client = HotKeyManagerClient::testValue();
  client.start();
  auto stream = client.presses(1);
  EXPECT_EQ(client.status(1), std::nullopt);
  // Asking for an element must return at once with none. A neutral stream that never finished
  // would block the test here.
  auto first = platform::blockingWait(
      [](platform::AsyncStream<EventType>* s) -> platform::Task<std::optional<EventType>> {
        co_return co_await s->next();
      }(&stream));
  EXPECT_EQ(first, std::nullopt);
  // One report per call, in call order. Reading from the stream adds none.
  EXPECT_EQ(issues.messages(),
            (std::vector<std::string>{"Unimplemented: 'HotKeyManagerClient.start'",
                                      "Unimplemented: 'HotKeyManagerClient.presses'",
                                      "Unimplemented: 'HotKeyManagerClient.status'"}));
}

TEST(ShortcutMigration, LegacyNamesMoveToIds) {
  const auto legacy = UntypedValue(entry(49, 2048));
  const auto current = UntypedValue(entry(98, 4096));
  struct Case {
    const char* name;
    std::optional<Dictionary> before;
    std::optional<Dictionary> after;  // none: nothing written
  };
  // In "id wins" the entry under the new id is kept and the legacy one dropped, which still counts
  // as a change. The last three cases have nothing to move and must not write.
  const Case cases[] = {
      {"moved", Dictionary{{"toggleTavrel", legacy}}, Dictionary{{"1", legacy}}},
      {"id wins", Dictionary{{"toggleTavrel", legacy}, {"1", current}}, Dictionary{{"1", current}}},
      {"no table", std::nullopt, std::nullopt},
      {"empty table", Dictionary{}, std::nullopt},
      {"no legacy name", Dictionary{{"1", current}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDefaults defaults;
    if (c.before) {
      // Inserted directly, so the write counter still stands at 0 when the migration begins.
      defaults.domain.insert_or_assign(std::string(kShortcutsDefaultsKey), UntypedValue(*c.before));
    }
    platform::withDependencies(
        [&](platform::DependencyValues& v) { v.set<UserDefaultsClient>(defaults.client()); },
        [&] {
          migrateShortcutNamesToIDs({{"toggleTavrel", 1}});
        });
    if (c.after) {
      // Exactly one write: the moved entry and the removed name are stored together, so no
      // half-migrated table is ever saved.
      EXPECT_EQ(defaults.writes, 1) << c.name;
      EXPECT_EQ(defaults.table(), *c.after) << c.name;
    } else {
      EXPECT_EQ(defaults.writes, 0) << c.name;
    }
  }
}

}  // namespace
