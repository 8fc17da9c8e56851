/*
 * Checks the layer that lets C-style event callbacks reach C++ handlers, along with the run loop
 * and mock clients beside it. A callback gets a raw pointer to a box, takes shared ownership of
 * the box for the length of the call and forwards to the handler stored in it. An installation
 * holds its own share of the box, so the caller may drop its reference until the handler is
 * removed. Hot key events are dispatched synchronously by a test function, so results can be
 * checked right after it; the background run loop works on its own thread and has to be waited
 * for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QuorKit/Dependencies/CFMachPortClient/CFMachPortClient.h"
#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoopClient.h"
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEventsCoreClient.h"
#include "TestSupport/WaitUntil.h"

namespace {

using namespace QuorKit;

// --- Carbon handler boxes ---------------------------------------------------------------------

TEST(BoxedHotKeyHandler, TheProcedureForwardsToTheCurrentCallback) {
  // Three stages: no box, a box without a callback, and a box with one. The first two count as not
  // handled, and the last passes on the callback's own status.
  EXPECT_EQ(boxedHotKeyHandlerProc(nullptr, nullptr, nullptr), eventNotHandledErr);
  auto box = std::make_shared<BoxedHotKeyHandler>();
  EXPECT_EQ(boxedHotKeyHandlerProc(nullptr, nullptr, box.get()), eventNotHandledErr);
  box->callback = [](EventRef) { return noErr; };
  EXPECT_EQ(boxedHotKeyHandlerProc(nullptr, nullptr, box.get()), noErr);
  // A box that no shared_ptr owns cannot be held through the call: refused, not called.
  BoxedHotKeyHandler loose;
  bool called = false;
  loose.callback = [&](EventRef) {
    called = true;
    return noErr;
  };
  EXPECT_EQ(boxedHotKeyHandlerProc(nullptr, nullptr, &loose), eventNotHandledErr);
  EXPECT_FALSE(called);
}

TEST(CarbonEvents, AnInstallationKeepsItsBoxUntilItIsRemoved) {
  auto client = CarbonEventsCoreClient::liveValue();
  auto target = client.getEventDispatcherTarget();
  auto box = std::make_shared<BoxedHotKeyHandler>();
  std::vector<std::uint32_t> ids;
  // Captures the client and the list by reference, so both must outlive the installation.
  box->callback = [&](EventRef event) {
    EventHotKeyID id;
    client.getEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                             nullptr, &id);
    ids.push_back(id.id);
    return noErr;
  };
  // Watches the box without owning it, so that expiry shows when the last owner lets go.
  std::weak_ptr<BoxedHotKeyHandler> watch = box;
  auto [handler, status] =
      client.installEventHandler(target, 1, {{kEventClassKeyboard, kEventHotKeyPressed}}, box);
  ASSERT_EQ(status, noErr);
  // From here on the installation is the sole owner of the box.
  box.reset();
  EXPECT_FALSE(watch.expired());
  // The pair is a signature and an id; the callback records just the id, 5.
  EXPECT_EQ(dispatchHotKeyEventForTesting(target, kEventHotKeyPressed, {1, 5}), noErr);
  EXPECT_EQ(ids, std::vector<std::uint32_t>{5});
  // Only the kinds asked for reach the handler.
  EXPECT_EQ(dispatchHotKeyEventForTesting(target, kEventHotKeyReleased, {1, 6}),
            eventNotHandledErr);
  EXPECT_EQ(client.removeEventHandler(handler), noErr);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(dispatchHotKeyEventForTesting(target, kEventHotKeyPressed, {1, 7}), eventNotHandledErr);
  // The handle is stale by now, and a second removal must be refused with an error.
  EXPECT_EQ(client.removeEventHandler(handler), paramErr);
}

TEST(CarbonEvents, RefusesACountBeyondTheTypesGiven) {
  auto client = CarbonEventsCoreClient::liveValue();
  auto box = std::make_shared<BoxedHotKeyHandler>();
  auto target = client.getEventDispatcherTarget();
  // Claims three event types but passes one; believing the count would mean reading past the list.
  auto [none, status] = client.installEventHandler(target, 3, {{kEventClassKeyboard, 5}}, box);
  EXPECT_EQ(status, paramErr);
  EXPECT_EQ(none, nullptr);
  // A negative count is refused too, again with a null handler.
  auto [negative, again] = client.installEventHandler(target, -1, {}, box);
  EXPECT_EQ(again, paramErr);
  EXPECT_EQ(negative, nullptr);
}

TEST(CarbonEvents, ReadsTheHotKeyParameterWithoutWritingPastTheBuffer) {
  auto target = GetEventDispatcherTarget();
  auto box = std::make_shared<BoxedHotKeyHandler>();
  OSStatus small = 0, wrongName = 0, ok = 0;
  // Four bytes are too few for a hot key id, which holds a 32-bit signature and a 32-bit id. The
  // fill pattern would show a write made despite the refusal.
  unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EventHotKeyID id{};
  std::ptrdiff_t size = 0;
  // The reads happen in here because the event is handed to the callback. The good read comes
  // last, so that id and size hold its results.
  box->callback = [&](EventRef event) {
    small = GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr,
                              sizeof buffer, nullptr, buffer);
    wrongName = GetEventParameter(event, fourCharCode("kcod"), typeEventHotKeyID, nullptr,
                                  sizeof id, nullptr, &id);
    ok = GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                           &size, &id);
    return noErr;
  };
  auto client = CarbonEventsCoreClient::liveValue();
  // Kind 5 is the value of kEventHotKeyPressed, the kind dispatched below.
  auto [handler, status] = client.installEventHandler(target, 1, {{kEventClassKeyboard, 5}}, box);
  ASSERT_EQ(status, noErr);
  dispatchHotKeyEventForTesting(target, kEventHotKeyPressed, {fourCharCode("QMKS"), 9});
  EXPECT_EQ(small, paramErr);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(wrongName, eventParameterNotFoundErr);
  EXPECT_EQ(ok, noErr);
  EXPECT_EQ(size, static_cast<std::ptrdiff_t>(sizeof id));
  EXPECT_EQ(id.signature, fourCharCode("QMKS"));
  EXPECT_EQ(id.id, 9u);
  // Removed while the locals that the callback refers to still exist.
  client.removeEventHandler(handler);
}

TEST(CarbonEvents, AKeyCodeWithoutAKeyIsInvalid) {
  auto client = CarbonEventsCoreClient::liveValue();
  // 52 names no key; no X server is needed to refuse it.
  auto [ref, status] =
      client.registerEventHotKey(52, 0x100, {1, 1}, client.getEventDispatcherTarget(), 0);
  EXPECT_EQ(status, eventHotKeyInvalidErr);
  EXPECT_EQ(ref, nullptr);
}

// --- Event taps ---------------------------------------------------------------------------

TEST(EventTapCallback, ForwardsEveryTypeToAHeldBox) {
  auto event = CGEventCreateKeyboardEvent(49, true);
  // Without a box, or with a box that has no handler, the result is null rather than the event.
  EXPECT_EQ(eventTapCallback(nullptr, kCGEventKeyDown, event, nullptr), nullptr);
  auto box = std::make_shared<BoxedEventHandler>();
  EXPECT_EQ(eventTapCallback(nullptr, kCGEventKeyDown, event, box.get()), nullptr);
  std::vector<CGEventType> seen;
  // Returns the event it was given, so the checks below can compare the same reference.
  box->eventHandler = [&](CGEventTapProxy, CGEventType type, CGEventRef e) {
    seen.push_back(type);
    return e;
  };
  EXPECT_EQ(eventTapCallback(nullptr, kCGEventKeyDown, event, box.get()), event);
  // This type is a notice that the system has switched the tap off, not input. It has to reach the
  // handler, which is where a tap can be enabled again.
  EXPECT_EQ(eventTapCallback(nullptr, kCGEventTapDisabledByTimeout, event, box.get()), event);
  EXPECT_EQ(seen, (std::vector<CGEventType>{kCGEventKeyDown, kCGEventTapDisabledByTimeout}));
}

TEST(HandleClientMocks, DefaultsAndTheOneSharedTestValue) {
  // The cast also proves that the test value is the mock, whose defaults are checked next: no tap
  // is created and none is enabled.
  auto events = std::dynamic_pointer_cast<CGEventClientMock>(CGEventClientKey::testValue());
  ASSERT_TRUE(events);
  EXPECT_EQ(events->createEventTap(0, 0, 0, ~0ull, nullptr), nullptr);
  EXPECT_FALSE(events->getEnabled(std::make_shared<MachPortMock>("tap")));
  // Both calls must give the same instance, so that what a test sets on it is seen by code that
  // fetches the value itself.
  EXPECT_EQ(CGEventClientKey::testValue(), CGEventClientKey::testValue());

  auto ports = CFMachPortClientKey::testValue();
  // Two separate ports of the same name give two distinct sources that still compare equal. Their
  // hashes must then agree, or hashed containers would treat them as different.
  auto a = ports->createRunLoopSource(std::make_shared<MachPortMock>("tap"), 0);
  auto b = ports->createRunLoopSource(std::make_shared<MachPortMock>("tap"), 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(RunLoopSourceMock("one").equals(RunLoopSourceMock("two")));
  // X11 makes no live taps, so a live port gives no source and callers must check.
  EXPECT_EQ(CFMachPortClientKey::liveValue()->createRunLoopSource(nullptr, 0), nullptr);

  auto loops = CFRunLoopClientKey::testValue();
  EXPECT_EQ(loops->getCurrent(), CFRunLoop::current());
  EXPECT_EQ(CFRunLoopClientKey::testValue(), loops);
}

TEST(CFRunLoopClient, ABackgroundRunLoopServesItsSources) {
  CFRunLoopClientLive::Background background("tavrel-test");
  auto loop = background.getCurrent();
  // Checks both the result and what it holds, since the loop is dereferenced below.
  ASSERT_TRUE(loop && *loop);
  std::atomic<int> performed{0};
  std::atomic<bool> onOtherThread{false};
  const auto self = std::this_thread::get_id();
  auto source = std::make_shared<CFRunLoopSource>([&] {
    // Stored before the counter goes up: once the waiting thread sees a non-zero count, this flag
    // is already set. Both are atomic because the loop's thread writes them while this one reads.
    onOtherThread = std::this_thread::get_id() != self;
    ++performed;
  });
  background.addSource(*loop, source, kCFRunLoopCommonModes);
  source->signal();
  // The outcome of the wait is not checked here; after a timeout the count below is still 0 and
  // fails the test.
  testsupport::waitUntil([&] { return performed != 0; }, std::chrono::seconds(10));
  EXPECT_EQ(performed, 1);
  EXPECT_TRUE(onOtherThread);
  background.removeSource(*loop, source, kCFRunLoopCommonModes);
  // Signalled again after removal: a second run would raise the count to 2.
  source->signal();
  // A removed source is not performed: held for a while.
  EXPECT_TRUE(testsupport::holdsFor([&] { return performed == 1; }, std::chrono::milliseconds(20)));
}

}  // namespace
