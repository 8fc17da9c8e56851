#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Foundation/Observable.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"

namespace platform::x11 {
class DesktopFollower;
struct ApplicationSnapshot;
}  // namespace platform::x11

namespace QuorKit {

// A notification of the workspace's own centre.
struct WorkspaceNotification {
  std::string name;
  NSRunningApplicationPtr application;  // the application it is about
};
inline constexpr std::string_view kWorkspaceDidLaunchApplication = "didLaunchApplication";
inline constexpr std::string_view kWorkspaceDidTerminateApplication = "didTerminateApplication";
inline constexpr std::string_view kWorkspaceDidActivateApplication = "didActivateApplication";
inline constexpr std::string_view kWorkspaceDidDeactivateApplication = "didDeactivateApplication";

// The desktop as seen from this process, shared by the workspace and running-application
// clients. Observable keys: "frontmostApplication" and "menuBarOwningApplication"
// (NSRunningApplicationPtr, null for none) and "runningApplications"
// (std::vector<NSRunningApplicationPtr>; launches are insertions, terminations removals).
//
// Until something observes it, every read asks the X server afresh (a short-lived process such as
// the command-line tool has no activation history: the menu-bar owner is then the active window's
// application, or the topmost window's that can own a menu bar). Once followed, a thread of its
// own watches the root window and the client windows and the model is updated on the main
// executor; the menu-bar owner is then the application of the last active window that is not
// this process's.
class NSWorkspace final : public platform::ObservableObject {
 public:
  // Once-made; lives until the process ends.
  static NSWorkspace& shared();

  NSRunningApplicationPtr frontmostApplication();
  NSRunningApplicationPtr menuBarOwningApplication();
  std::vector<NSRunningApplicationPtr> runningApplications();
  NSRunningApplicationPtr applicationWithProcessIdentifier(pid_t pid);
  std::vector<NSRunningApplicationPtr> applicationsWithBundleIdentifier(const std::string& id);
  NSRunningApplicationPtr currentApplication();

  // Starts following the desktop (main thread). Answers false without an X server. Idempotent.
  bool follow();
  // While followed, at a hot-key press (`frontPid`: the process of the window active as the key
  // went down, none when the window manager named none): unless Tavrel's own window was in front,
  // the follower settles the front from the server now (DesktopFollower::settle) and its snapshot
  // is applied before this returns (main thread). Its own snapshots travel through the main
  // executor after a look on its thread, and can come after work posted meanwhile (the press)
  // that needs them; one taken before this look and still on its way is dropped when it arrives
  // (see apply).
  void catchUp(std::optional<pid_t> frontPid);
  bool isFollowing() const;

  // Notifications posted by the model under `name` (empty: every name), while the stream lives.
  platform::AsyncStream<WorkspaceNotification> notifications(std::string name);

  std::any valueForKey(std::string_view key) const override;

  // The model update on the main executor; public for the follower and for tests.
  struct Snapshot {
    std::vector<NSRunningApplication::Description> applications;
    std::vector<NSRunningApplication::State> states;
    pid_t frontmostPid = 0;
    pid_t menuBarOwnerPid = 0;
    std::uint64_t look = 0;  // the follower's order of its looks (DesktopSnapshot::look)
  };
  // Snapshots take effect in the order they were taken: one older than the last applied (a look
  // posted before a catch-up and run after it) changes nothing.
  void apply(const Snapshot& snapshot);

 private:
  NSWorkspace();
  NSRunningApplicationPtr objectFor(const NSRunningApplication::Description& d,
                                    const NSRunningApplication::State& s);
  NSRunningApplicationPtr fresh(pid_t pid);
  void post(std::string_view name, const NSRunningApplicationPtr& app);

  mutable std::mutex mutex_;
  bool following_ = false;
  std::uint64_t appliedLook_ = 0;  // the look of the snapshot applied last
  std::vector<NSRunningApplicationPtr> running_;
  NSRunningApplicationPtr frontmost_;
  NSRunningApplicationPtr menuBarOwner_;
  NSRunningApplicationPtr current_;
  std::unique_ptr<platform::x11::DesktopFollower> follower_;

  std::mutex centreMutex_;
  std::vector<std::pair<std::string, platform::AsyncStream<WorkspaceNotification>::Continuation>>
      centre_;
};

// The description of one application as the X server and /proc tell it.
NSRunningApplication::Description describe(const platform::x11::ApplicationSnapshot& snapshot);
NSRunningApplication::State stateOf(const platform::x11::ApplicationSnapshot& snapshot);

}  // namespace QuorKit
