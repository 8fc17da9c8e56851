#include <gtest/gtest.h>

#include <any>

#include "QuorKit/Dependencies/NSWorkspace.h"

namespace {

using QuorKit::NSRunningApplicationPtr;
using QuorKit::NSWorkspace;

// Pids no process of the test machine has: the model only compares them.
constexpr pid_t kEditor = 0x3ffffff0, kSample = 0x3ffffff1;

NSWorkspace::Snapshot inFront(pid_t front, std::uint64_t look) {
  NSWorkspace::Snapshot snap;
  for (pid_t pid : {kEditor, kSample}) {
    QuorKit::NSRunningApplication::Description d;
    d.pid = pid;
    d.startTime = 1;
    snap.applications.push_back(d);
    QuorKit::NSRunningApplication::State s;
    s.finishedLaunching = true;
    s.active = pid == front;
    snap.states.push_back(s);
  }
  snap.frontmostPid = front;
  snap.menuBarOwnerPid = front;
  snap.look = look;
  return snap;
}

pid_t pidOf(std::string_view key) {
  const auto app = std::any_cast<NSRunningApplicationPtr>(NSWorkspace::shared().valueForKey(key));
  return app ? app->processIdentifier() : 0;
}

// A catch-up applies a look of its own at once, while a look the follower took before it may still
// be on its way through the main executor: the older one, applied after, changes nothing.
TEST(WorkspaceSnapshots, ALookOlderThanTheLastAppliedChangesNothing) {
  auto& workspace = NSWorkspace::shared();
  workspace.apply(inFront(kEditor, 1));
  ASSERT_EQ(pidOf("menuBarOwningApplication"), kEditor);

  workspace.apply(inFront(kSample, 3));  // the catch-up's
  workspace.apply(inFront(kEditor, 2));  // the follower's, taken before it
  EXPECT_EQ(pidOf("menuBarOwningApplication"), kSample);
  EXPECT_EQ(pidOf("frontmostApplication"), kSample);

  workspace.apply(inFront(kEditor, 4));  // a later look sees the editor in front again
  EXPECT_EQ(pidOf("menuBarOwningApplication"), kEditor);
  EXPECT_EQ(pidOf("frontmostApplication"), kEditor);
}

}  // namespace
