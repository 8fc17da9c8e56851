/*
 * Checks the life of event taps kept under string ids, with mock clients in place of the system's.
 * A manager built over the mocks creates a tap, adds its source to the run loop and later takes
 * both down, while the mocks write these requests to a log that the tests compare whole, so their
 * order counts. Events travel the other way: a test passes one to the event tap callback with the
 * box address recorded at creation, and looks at what comes back. The mask computation and the
 * client's test value are checked without a manager.
 */
#include <gtest/gtest.h>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Features/EventTapManager/EventTapManager.h"

namespace {

using namespace QuorKit;

// Mock clients that keep a log of what the manager asked for. The tap keeps the box only by
// address, as the system does.
struct Mocks {
  // The closures set in the constructor capture this object, while the manager shares ownership of
  // the three clients. A test therefore declares its Mocks before the manager, so that the
  // manager's local reference goes first.
  std::shared_ptr<CGEventClientMock> events = std::make_shared<CGEventClientMock>();
  std::shared_ptr<CFMachPortClientMock> ports = std::make_shared<CFMachPortClientMock>();
  std::shared_ptr<CFRunLoopClientMock> loops = std::make_shared<CFRunLoopClientMock>();
  std::vector<std::string> log;
  // Entries stay after a removal, so one may be used only while its tap is installed.
  std::map<std::string, BoxedEventHandler*> boxes;  // by tap id
  // Read at each call, so a test can flip them between two calls on one manager. A refused tap
  // takes no number and leaves no log line.
  bool makeTaps = true, haveRunLoop = true;
  int tapCount = 0;
  std::vector<CGEventMask> masks;

  Mocks() {
    events->createEventTap_ = [this](CGEventTapLocation location, CGEventTapPlacement placement,
                                     CGEventTapOptions options, CGEventMask mask,
                                     std::shared_ptr<BoxedEventHandler> box) -> MachPortRef {
      EXPECT_EQ(location, kCGSessionEventTap);
      EXPECT_EQ(options, kCGEventTapOptionDefault);
      (void)placement;
      masks.push_back(mask);
      if (!makeTaps) return nullptr;
      auto id = "tap" + std::to_string(++tapCount);
      boxes[id] = box.get();
      log.push_back("create " + id);
      return std::make_shared<MachPortMock>(id);
    };
    events->setEnabled_ = [this](const MachPortRef& tap, bool on) {
      log.push_back(std::string(on ? "enable " : "disable ") + name(tap));
    };
    ports->invalidate_ = [this](const MachPortRef& tap) {
      log.push_back("invalidate " + name(tap));
    };
    // The source's id carries the tap's, which lets the log tell whose source was added or
    // removed: tap1 gives "add source tap1".
    ports->createRunLoopSource_ = [](const MachPortRef& tap, CFIndex order) -> RunLoopSourceRef {
      EXPECT_EQ(order, 0);
      return std::make_shared<RunLoopSourceMock>("source " + name(tap));
    };
    loops->getCurrent_ = [this]() -> std::optional<CFRunLoopRef> {
      if (!haveRunLoop) return std::nullopt;
      return CFRunLoop::main();
    };
    loops->addSource_ = [this](const CFRunLoopRef&, const RunLoopSourceRef& s,
                               std::string_view mode) {
      EXPECT_EQ(mode, kCFRunLoopCommonModes);
      log.push_back("add " + static_cast<RunLoopSourceMock&>(*s).id);
    };
    loops->removeSource_ = [this](const CFRunLoopRef&, const RunLoopSourceRef& s,
                                  std::string_view) {
      log.push_back("remove " + static_cast<RunLoopSourceMock&>(*s).id);
    };
  }
  static std::string name(const MachPortRef& tap) { return static_cast<MachPortMock&>(*tap).id; }
  std::shared_ptr<EventTapManager> manager() {
    return std::make_shared<EventTapManager>(events, ports, loops);
  }
  // Plays the system's part by handing over the bare box address. A null result means the event is
  // dropped; at() throws for an id that no tap was created with.
  CGEventRef deliver(const std::string& tap, CGEventType type, CGEventRef event) {
    return eventTapCallback(nullptr, type, std::move(event), boxes.at(tap));
  }
};

CGEventRef keyEvent() {
  auto e = std::make_shared<CGEvent>();
  e->type = kCGEventKeyDown;
  return e;
}

// Key down is type 10 and key up 11, so the mask is 0x400 + 0x800 = 0xC00. Types of 64 and above,
// the tap-disabled notice among them, have no bit and are skipped, which leaves bit 0 in the last
// case.
TEST(EventTapManager, MaskHasOneBitPerTypeBelow64) {
  EXPECT_EQ(eventMask({kCGEventKeyDown, kCGEventKeyUp}), 0xC00u);
  EXPECT_EQ(eventMask({}), 0u);
  EXPECT_EQ(eventMask({64, kCGEventTapDisabledByTimeout, 0}), 0x1u);
}

TEST(EventTapManager, AddEnableRemoveAndAddAgain) {
  Mocks m;
  auto manager = m.manager();
  auto client = EventTapManagerClient::over(manager);
  int calls = 0;
  platform::blockingWait(client.add("keys", {kCGEventKeyDown}, 0, [&](CGEventType, CGEventRef e) {
    ++calls;
    return e;
  }));
  // An id already in use keeps its tap: this add creates nothing, and its handler, which would
  // drop events, is not installed.
  platform::blockingWait(
      client.add("keys", {kCGEventKeyUp}, 0, [](CGEventType, CGEventRef) { return CGEventRef(); }));
  platform::blockingWait(client.setIsEnabled("keys", false));
  // Unknown ids are ignored, so neither call leaves a line in the log.
  platform::blockingWait(client.setIsEnabled("other", true));
  platform::blockingWait(client.remove("other"));
  EXPECT_EQ(m.log, (std::vector<std::string>{"create tap1", "add source tap1", "disable tap1"}));
  // The first handler stays: events pass.
  auto event = keyEvent();
  EXPECT_EQ(m.deliver("tap1", kCGEventKeyDown, event), event);
  EXPECT_EQ(calls, 1);

  // Removal frees the id. The source leaves the run loop before the port is invalidated, and the
  // next add gets a new tap with the new handler.
  platform::blockingWait(client.remove("keys"));
  platform::blockingWait(client.add("keys", {kCGEventKeyDown}, 1,
                                    [](CGEventType, CGEventRef) { return CGEventRef(); }));
  EXPECT_EQ(m.deliver("tap2", kCGEventKeyDown, keyEvent()), nullptr);  // dropped
  EXPECT_EQ(m.log, (std::vector<std::string>{"create tap1", "add source tap1", "disable tap1",
                                             "remove source tap1", "invalidate tap1", "create tap2",
                                             "add source tap2"}));
}

TEST(EventTapManager, FailuresRecordNothing) {
  Mocks m;
  auto manager = m.manager();
  m.makeTaps = false;
  manager->add("keys", {kCGEventKeyDown}, 0, [](CGEventType, CGEventRef e) { return e; });
  EXPECT_FALSE(manager->contains("keys"));
  m.makeTaps = true;
  // Here the tap is created before the missing run loop is noticed, so it has to be invalidated
  // again, or it would stay behind with no record of it.
  m.haveRunLoop = false;
  manager->add("keys", {kCGEventKeyDown}, 0, [](CGEventType, CGEventRef e) { return e; });
  EXPECT_FALSE(manager->contains("keys"));
  EXPECT_EQ(m.log, (std::vector<std::string>{"create tap1", "invalidate tap1"}));
  m.haveRunLoop = true;
  manager->add("keys", {kCGEventKeyDown}, 0, [](CGEventType, CGEventRef e) { return e; });
  EXPECT_TRUE(manager->contains("keys"));
  // Without a run loop, remove leaves the tap installed.
  m.haveRunLoop = false;
  manager->remove("keys");
  EXPECT_TRUE(manager->contains("keys"));
}

TEST(EventTapManager, AHandlerThatRemovesItsOwnTapKeepsItsBoxUntilItReturns) {
  Mocks m;
  auto manager = m.manager();
  int after = 0;
  // The manager's record goes away inside the call, so the callback must hold the box itself.
  // Otherwise the closure, with the captures that the next line uses, would be destroyed while
  // running.
  manager->add("once", {kCGEventKeyDown}, 0, [&, manager](CGEventType, CGEventRef e) {
    manager->remove("once");
    ++after;  // still inside the box's handler
    return e;
  });
  auto event = keyEvent();
  EXPECT_EQ(m.deliver("tap1", kCGEventKeyDown, event), event);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(manager->contains("once"));
}

TEST(EventTapManagerClientTest, TestValueReportsAndChangesNothing) {
  platform::testing::IssueRecorder issues;
  auto client = EventTapManagerClient::testValue();
  // The empty type list and null handler do no harm, since the call is only reported. Waiting for
  // each call in turn fixes the order of the messages.
  platform::blockingWait(client.add("a", {}, 0, nullptr));
  platform::blockingWait(client.remove("a"));
  platform::blockingWait(client.setIsEnabled("a", true));
  EXPECT_EQ(issues.messages(),
            (std::vector<std::string>{"Unimplemented: 'EventTapManagerClient.add'",
                                      "Unimplemented: 'EventTapManagerClient.remove'",
                                      "Unimplemented: 'EventTapManagerClient.setIsEnabled'"}));
}

}  // namespace
