/*
 * Calls operations on default-constructed clients and checks that a call reports exactly one
 * issue, naming the operation, and still returns a fixed placeholder. Most tests are a table of
 * rows passed to one checker, which runs each row's closure under a new issue recorder and
 * compares what was recorded. Small helpers turn results that cannot be compared directly, such as
 * tasks that throw and streams that end, into a bool. Rows run in table order, and a few closures
 * share variables of their test, so their order matters. The last two tests work without the
 * table: one counts repeated reports, the other goes through the dependency registry.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QUrl>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"
#include "QuorKit/Dependencies/CarbonEventsCoreClient/CarbonEventsCoreClient.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/NSAlertClient.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSCursorClient.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/NSPasteboardClient.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenPanelClient.h"
#include "QuorKit/Dependencies/TextSizeClient.h"

namespace {

using namespace QuorKit;
using platform::testing::IssueRecorder;

// One row per operation: what it is called, and a call that answers whether the result is the
// declared placeholder.
struct Row {
  // Compared for full equality with the recorded text, so prefix, quotes and client name must all
  // match. It also labels the row when an expectation fails.
  std::string message;
  // Must make exactly one reporting call, since the checker counts reports as well as reading the
  // answer. A row for an operation without a result just returns true, and then only the report is
  // tested.
  std::function<bool()> callGivesPlaceholder;
};

// Runs the rows in order. Comparing the whole message list with a one-element list rejects
// silence, a wrong name and a second report alike. For a row that calls c.open once, the list must
// be exactly the one 'NSWorkspaceClient.open' message.
void expectEachReportsAndGivesItsPlaceholder(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    // Created anew for each row, so a report from one row cannot count towards the next.
    IssueRecorder recorder;
    // The closure has to run before the messages are read below, because calling it is what
    // produces them.
    EXPECT_TRUE(row.callGivesPlaceholder()) << row.message;
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{row.message}) << row.message;
  }
}

// Waits for the task and turns its outcome into a bool: true for a cancellation error, false when
// the task completes normally. Any other exception passes through and fails the test, which also
// skips the rows that follow.
template <class T>
bool failsWithCancellation(platform::Task<T> task) {
  try {
    // The task is moved in, so it is consumed here and cannot be waited on again.
    platform::blockingWait(std::move(task));
  } catch (const platform::CancellationError&) {
    return true;
  }
  return false;
}

// Like failsWithCancellation, but for tasks that throw UnimplementedError. The operation name
// inside the error must match too, so an error raised by a different operation gives false.
template <class T>
bool failsUnimplemented(platform::Task<T> task, const std::string& operation) {
  try {
    platform::blockingWait(std::move(task));
  } catch (const platform::UnimplementedError& e) {
    // The error holds the bare operation name, such as "captureImage", while the recorded message
    // also has the client's name in front.
    return e.operation() == operation;
  }
  return false;
}

// Asks the stream for one element and answers true if there is none. This blocks until the stream
// yields or ends, so it must not be used on a stream that does neither.
template <class S>
bool endedAtOnce(S stream) {
  // The lambda captures nothing and receives the stream as a parameter, so the coroutine does not
  // depend on the closure object. The reference stays valid because blockingWait finishes before
  // endedAtOnce returns and its parameter is destroyed.
  auto next = [](S& s) -> platform::Task<bool> {
    auto element = co_await s.next();
    // An empty optional from next() is the end of the stream. An element, whatever its value,
    // makes the answer false.
    co_return !element.has_value();
  };
  return platform::blockingWait(next(stream));
}

const auto kOptions = platform::keyValueObservingOptions(7);

// Asynchronous opens fail with cancellation, change streams end at once, and lookups give null,
// empty or false. A placeholder altered in the client has to be altered in its row here as well.
TEST(UnimplementedClients, Workspace) {
  NSWorkspaceClient c;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSWorkspaceClient.openURLWithConfiguration'",
       [&] { return failsWithCancellation(c.openURLWithConfiguration(QUrl("https://x"), {})); }},
      {"Unimplemented: 'NSWorkspaceClient.openURLsWithApplicationAt'",
       [&] { return failsWithCancellation(c.openURLsWithApplicationAt({}, QUrl(), {})); }},
      {"Unimplemented: 'NSWorkspaceClient.open'",
       [&] { return c.open(QUrl("https://x")) == false; }},
      {"Unimplemented: 'NSWorkspaceClient.openApplication'",
       [&] { return failsWithCancellation(c.openApplication(QUrl(), {})); }},
      {"Unimplemented: 'NSWorkspaceClient.activateFileViewerSelecting'",
       [&] {
         // Nothing is returned, so the recorded message is the whole check. The same pattern
         // recurs below wherever a closure ends in return true.
         c.activateFileViewerSelecting({});
         return true;
       }},
      {"Unimplemented: 'NSWorkspaceClient.urlForApplication'",
       [&] { return !c.urlForApplication("org.xfce.mousepad"); }},
      {"Unimplemented: 'NSWorkspaceClient.frontmostApplication'",
       [&] { return c.frontmostApplication() == nullptr; }},
      {"Unimplemented: 'NSWorkspaceClient.frontmostApplicationChanges'",
       [&] { return endedAtOnce(c.frontmostApplicationChanges(kOptions)); }},
      {"Unimplemented: 'NSWorkspaceClient.runningApplications'",
       [&] { return c.runningApplications().empty(); }},
      {"Unimplemented: 'NSWorkspaceClient.runningApplicationsChanges'",
       [&] { return endedAtOnce(c.runningApplicationsChanges(kOptions)); }},
      {"Unimplemented: 'NSWorkspaceClient.menuBarOwningApplication'",
       [&] { return c.menuBarOwningApplication() == nullptr; }},
      {"Unimplemented: 'NSWorkspaceClient.menuBarOwningApplicationChanges'",
       [&] { return endedAtOnce(c.menuBarOwningApplicationChanges(kOptions)); }},
      {"Unimplemented: 'NSWorkspaceClient.iconForFile'",
       [&] { return c.iconForFile("/x").isNull(); }},
      {"Unimplemented: 'NSWorkspaceClient.iconForContentType'",
       [&] { return c.iconForContentType("text/plain").isNull(); }},
      {"Unimplemented: 'NSWorkspaceClient.accessibilityDisplayShouldReduceMotion'",
       [&] { return c.accessibilityDisplayShouldReduceMotion() == false; }},
      {"Unimplemented: 'NSWorkspaceClient.notifications'",
       [&] {
         // Never yields and never ends: the stream is still open after the producer is gone.
         auto s = c.notifications("didLaunchApplication", nullptr);
         // Waiting for an element, as endedAtOnce does, would block forever here, so the row only
         // asks whether the stream is still valid.
         return s.valid();
       }},
  });
}

TEST(UnimplementedClients, RunningApplication) {
  NSRunningApplicationClient c;
  // Built from default description and state. It only serves as an argument, and no row expects a
  // call to change it.
  auto app = std::make_shared<NSRunningApplication>(NSRunningApplication::Description{},
                                                    NSRunningApplication::State{});
  // Declared outside the table because the action made in the hide row is called after all rows
  // have run.
  std::function<bool()> hideAction;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSRunningApplicationClient.initWithPID'",
       [&] { return !c.initWithPID(1); }},
      {"Unimplemented: 'NSRunningApplicationClient.runningApplications'",
       [&] { return c.runningApplications("x").empty(); }},
      {"Unimplemented: 'NSRunningApplicationClient.current'",
       [&] {
         // This placeholder is an object rather than null. The pointer is tested first so that a
         // null result fails the row instead of crashing on the dereference.
         auto a = c.current();
         return a && a->processIdentifier() == 0;
       }},
      {"Unimplemented: 'NSRunningApplicationClient.activate'", [&] { return !c.activate(app, 0); }},
      {"Unimplemented: 'NSRunningApplicationClient.activateFromApplication'",
       [&] { return !c.activateFromApplication(app, app, 0); }},
      // Reported when the action is made.
      {"Unimplemented: 'NSRunningApplicationClient.hide'",
       [&] {
         // Only makes the action and checks that it is callable. Calling it here would mix reports
         // from making it with reports from running it, which the lines after the table keep
         // apart.
         hideAction = c.hide(app);
         return static_cast<bool>(hideAction);
       }},
      {"Unimplemented: 'NSRunningApplicationClient.unhide'", [&] { return !c.unhide(app); }},
      {"Unimplemented: 'NSRunningApplicationClient.boolChanges'",
       [&] { return endedAtOnce(c.boolChanges(app, kHiddenKeyPath, kOptions)); }},
      {"Unimplemented: 'NSRunningApplicationClient.activationPolicyChanges'",
       [&] {
         return endedAtOnce(c.activationPolicyChanges(app, kActivationPolicyKeyPath, kOptions));
       }},
      {"Unimplemented: 'NSRunningApplicationClient.forceTerminate'",
       [&] { return !c.forceTerminate(app); }},
      {"Unimplemented: 'NSRunningApplicationClient.terminate'", [&] { return !c.terminate(app); }},
  });
  // A second recorder starts empty, so it sees only what running the action reports. The action
  // must answer false and add no message, since the report was already made when hide was called.
  IssueRecorder quiet;
  EXPECT_FALSE(hideAction());
  EXPECT_TRUE(quiet.messages().empty());
}

TEST(UnimplementedClients, Application) {
  NSApplicationClient c;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSApplicationClient.terminate'",
       [&] {
         // nullopt is passed as the argument. The row passes once the call has been reported and
         // has returned to the test.
         c.terminate(std::nullopt);
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.activate'",
       [&] {
         c.activate();
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.activateIgnoringOtherApps'",
       [&] {
         // The value passed makes no difference to the row, since the expected message does not
         // contain the arguments.
         c.activateIgnoringOtherApps(true);
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.yieldActivationTo'",
       [&] {
         c.yieldActivationTo(nullptr);
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.yieldActivationToApplicationWithBundleIdentifier'",
       [&] {
         c.yieldActivationToApplicationWithBundleIdentifier("x");
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.runModal'", [&] { return c.runModal(nullptr) == 1; }},
      {"Unimplemented: 'NSApplicationClient.stopModal'",
       [&] {
         c.stopModal();
         return true;
       }},
      {"Unimplemented: 'NSApplicationClient.activationPolicy'",
       [&] { return c.activationPolicy() == NSApplicationActivationPolicy::prohibited; }},
      {"Unimplemented: 'NSApplicationClient.setActivationPolicy'",
       [&] { return !c.setActivationPolicy(NSApplicationActivationPolicy::regular); }},
      {"Unimplemented: 'NSApplicationClient.currentEvent'", [&] { return !c.currentEvent(); }},
      {"Unimplemented: 'NSApplicationClient.currentAppearance'",
       [&] { return c.currentAppearance() == NSAppearance{NSAppearance::Name::aqua}; }},
      {"Unimplemented: 'NSApplicationClient.currentAppearanceObservation'",
       [&] { return endedAtOnce(c.currentAppearanceObservation()); }},
  });
}

TEST(UnimplementedClients, Event) {
  NSEventClient c;
  // Collects the monitor identifiers across the two addLocalMonitor rows. insert(...).second is
  // true only for a new element: the first row always inserts into an empty set, and the second
  // passes only if its identifier differs from the first. A constant placeholder would therefore
  // fail the second row.
  std::set<std::string> uuids;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSEventClient.keyRepeatDelay'", [&] { return c.keyRepeatDelay() == 0.0; }},
      {"Unimplemented: 'NSEventClient.keyRepeatInterval'",
       [&] { return c.keyRepeatInterval() == 0.0; }},
      {"Unimplemented: 'NSEventClient.mouseLocation'",
       [&] { return c.mouseLocation() == CGPoint{}; }},
      {"Unimplemented: 'NSEventClient.globalEvents'",
       [&] { return endedAtOnce(c.globalEvents(~0ull)); }},
      {"Unimplemented: 'NSEventClient.addLocalMonitor'",
       [&] { return uuids.insert(c.addLocalMonitor(~0ull, nullptr)).second; }},
      {"Unimplemented: 'NSEventClient.addLocalMonitor'",
       [&] { return uuids.insert(c.addLocalMonitor(~0ull, nullptr)).second; }},
      {"Unimplemented: 'NSEventClient.removeMonitor'",
       [&] {
         // An identifier that no addLocalMonitor call in this test is known to have returned, yet
         // the call is expected to report and return normally.
         c.removeMonitor("x");
         return true;
       }},
  });
}

// Installing or registering gives a null reference with unimpErr, so a caller that checks the
// status learns that nothing was set up. Removing and unregistering give noErr, even for null.
TEST(UnimplementedClients, CarbonEventsReportFailureForRegistrationsThatDidNotHappen) {
  CarbonEventsCoreClient c;
  // The output arguments start with recognisable values, so the getEventParameter row can tell
  // whether the call wrote to them.
  EventHotKeyID written{7, 7};
  std::uint32_t actualType = 99;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'CarbonEventsCoreClient.installEventHandler'",
       [&] {
         // Reference and status are checked together: a null reference with noErr would look like
         // a successful registration to a caller that reads only the status.
         auto [ref, status] =
             c.installEventHandler(nullptr, 0, {}, std::make_shared<BoxedHotKeyHandler>());
         return ref == nullptr && status == unimpErr;
       }},
      {"Unimplemented: 'CarbonEventsCoreClient.removeEventHandler'",
       [&] { return c.removeEventHandler(nullptr) == noErr; }},
      {"Unimplemented: 'CarbonEventsCoreClient.getEventDispatcherTarget'",
       [&] { return c.getEventDispatcherTarget() == nullptr; }},
      {"Unimplemented: 'CarbonEventsCoreClient.registerEventHotKey'",
       [&] {
         auto [ref, status] = c.registerEventHotKey(49, 0x100, {1, 1}, nullptr, 0);
         return ref == nullptr && status == unimpErr;
       }},
      {"Unimplemented: 'CarbonEventsCoreClient.unregisterEventHotKey'",
       [&] { return c.unregisterEventHotKey(nullptr) == noErr; }},
      {"Unimplemented: 'CarbonEventsCoreClient.getEventParameter'",
       [&] {
         // The placeholder status is noErr although nothing is written: the id must still be 7 and
         // the type still 99. A caller that trusts the status alone would go on to read its own
         // initial values.
         return c.getEventParameter(nullptr, kEventParamDirectObject, typeEventHotKeyID,
                                    &actualType, sizeof written, nullptr, &written) == noErr &&
                written.id == 7 && actualType == 99;
       }},
      {"Unimplemented: 'CarbonEventsCoreClient.getEventKind'",
       [&] { return c.getEventKind(nullptr) == 0; }},
  });
}

TEST(UnimplementedClients, KeyboardHandOff) {
  KeyboardHandOffClient c;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'KeyboardHandOffClient.setHandOff'",
       [&] {
         // The rows for setHandOff and handOverHeldKeys can check only the report, while
         // keyboardHandBacks also has a count to compare, which must be 0.
         c.setHandOff({1, 1}, {HotKeyHandOff::Kind::holdForWindow, 0});
         return true;
       }},
      {"Unimplemented: 'KeyboardHandOffClient.handOverHeldKeys'",
       [&] {
         c.handOverHeldKeys(0x42);
         return true;
       }},
      {"Unimplemented: 'KeyboardHandOffClient.keyboardHandBacks'",
       [&] { return c.keyboardHandBacks() == 0; }},
  });
}

TEST(UnimplementedClients, ScreensWindowsAndCapture) {
  // Three clients share one table. The client name in the message tells their operations apart, so
  // the rows need no separate recorders or tests.
  NSScreenClient screens;
  CGWindowClient windows;
  ScreenCaptureClient capture;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSScreenClient.main'", [&] { return !screens.main(); }},
      {"Unimplemented: 'NSScreenClient.deepest'", [&] { return !screens.deepest(); }},
      {"Unimplemented: 'NSScreenClient.screens'", [&] { return screens.screens().empty(); }},
      {"Unimplemented: 'CGWindowClient.windowListCopyWindowInfo'",
       [&] { return !windows.windowListCopyWindowInfo(0, 0); }},
      // windowList is written over the closure, so it reports that closure's name.
      {"Unimplemented: 'CGWindowClient.windowListCopyWindowInfo'",
       [&] { return windows.windowList(0, 0).empty(); }},
      {"Unimplemented: 'CGWindowClient.preflightScreenCaptureAccess'",
       [&] { return !windows.preflightScreenCaptureAccess(); }},
      {"Unimplemented: 'CGWindowClient.requestScreenCaptureAccess'",
       [&] { return !windows.requestScreenCaptureAccess(); }},
      {"Unimplemented: 'ScreenCaptureClient.excludingDesktopWindows'",
       [&] {
         // Capture tasks throw an error that names the operation, unlike the workspace's tasks,
         // which throw a cancellation. The name is therefore checked twice, in the error and in
         // the recorded message.
         return failsUnimplemented(capture.excludingDesktopWindows(true, true),
                                   "excludingDesktopWindows");
       }},
      {"Unimplemented: 'ScreenCaptureClient.captureImage'",
       [&] { return failsUnimplemented(capture.captureImage({}, {}), "captureImage"); }},
  });
}

TEST(UnimplementedClients, CursorPanelAlertPasteboardAndTextSize) {
  NSCursorClient cursor;
  OpenPanelClient panel;
  NSAlertClient alert;
  NSPasteboardClient pasteboard;
  TextSizeClient text;
  expectEachReportsAndGivesItsPlaceholder({
      {"Unimplemented: 'NSCursorClient.hide'",
       [&] {
         cursor.hide();
         return true;
       }},
      {"Unimplemented: 'NSCursorClient.unhide'",
       [&] {
         cursor.unhide();
         return true;
       }},
      // OK with nothing chosen: a caller that reads only the response sees a confirmed panel.
      {"Unimplemented: 'OpenPanelClient.run'",
       [&] {
         // The response and the list of URLs are checked separately, because the placeholder pairs
         // a response of 1 with an empty list.
         auto [r, urls] = panel.run();
         return r == 1 && urls.empty();
       }},
      {"Unimplemented: 'NSAlertClient.runModal'", [&] { return alert.runModal(nullptr) == 1; }},
      {"Unimplemented: 'NSPasteboardClient.clearContents'",
       [&] {
         pasteboard.clearContents();
         return true;
       }},
      {"Unimplemented: 'NSPasteboardClient.setString'",
       [&] { return !pasteboard.setString("x", "text/plain"); }},
      {"Unimplemented: 'TextSizeClient.size'",
       [&] {
         // The font request is complete, yet the expected size is zero, so layout code that uses
         // this client unchanged gets no extent for its text.
         return text.size({"DejaVu Sans", 13, "x", 0}) == CGSize{};
       }},
  });
}

TEST(UnimplementedClients, CallingTwiceReportsTwice) {
  NSWorkspaceClient c;
  // One recorder spans both calls, so identical messages must be kept as two entries rather than
  // merged into one. The bool results are ignored, as the Workspace table already checks them.
  IssueRecorder recorder;
  c.open(QUrl("https://x"));
  c.open(QUrl("https://x"));
  EXPECT_EQ(recorder.messages().size(), 2u);
}

TEST(UnimplementedClients, RegistryGivesTheTestValueAndItsOverrides) {
  // Stays alive for the whole test, so the counts below add up. The first lookup gives 1, the
  // overridden operation adds none, and the untouched operation inside the scope brings the total
  // to 2.
  IssueRecorder recorder;
  EXPECT_EQ(platform::dependency<NSWorkspaceClient>().frontmostApplication(), nullptr);
  EXPECT_EQ(recorder.messages().size(), 1u);
  NSRunningApplication::Description description;
  // A pid other than the default makes the object recognisable in failure output. The comparison
  // below is between shared pointers, so it needs this very object and not just an equal one.
  description.pid = 42;
  auto app = std::make_shared<NSRunningApplication>(description, NSRunningApplication::State{});
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        // Replaces a single closure on the registered client instead of the whole client. That is
        // why frontmostApplication inside the scope still reports.
        v.update<NSWorkspaceClient>(
            [&](auto& client) { client.menuBarOwningApplication = [app] { return app; }; });
      },
      [&] {
        // The client must be fetched inside this closure, while the override is in force.
        auto client = platform::dependency<NSWorkspaceClient>();
        EXPECT_EQ(client.menuBarOwningApplication(), app);
        // The other operations are still the test value's.
        EXPECT_EQ(client.frontmostApplication(), nullptr);
      });
  // Checked after the scope has closed. A total of 3 would mean that the overridden
  // menuBarOwningApplication had reported as well.
  EXPECT_EQ(recorder.messages().size(), 2u);
}

}  // namespace
