#pragma once

#include <QUrl>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Observable.h"
#include "QuorKit/Dependencies/KeyValueObservation.h"
#include "QuorKit/Dependencies/NSImage.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"
#include "QuorKit/Dependencies/NSWorkspace.h"

namespace QuorKit {

// How an application is opened. `arguments` go after the URLs on the application's command line
// only when its desktop entry takes no files; `activates` asks for the new window to come forward.
struct NSWorkspaceOpenConfiguration {
  bool activates = true;
  bool operator==(const NSWorkspaceOpenConfiguration&) const = default;
};

// The workspace: opening URLs and applications, the frontmost, running and menu-bar owning
// applications and their changes, icons, the reduce-motion setting and the workspace's own
// notifications. Images are icon-theme names (NSImage); content types are MIME type names.
struct NSWorkspaceClient {
  using ApplicationChanges = platform::AsyncStream<KeyValueObservedChange<NSRunningApplicationPtr>>;
  using ApplicationListChanges =
      platform::AsyncStream<KeyValueObservedChange<std::vector<NSRunningApplicationPtr>>>;

  std::function<platform::Task<NSRunningApplicationPtr>(QUrl, NSWorkspaceOpenConfiguration)>
      openURLWithConfiguration;
  std::function<platform::Task<NSRunningApplicationPtr>(std::vector<QUrl>, QUrl,
                                                        NSWorkspaceOpenConfiguration)>
      openURLsWithApplicationAt;
  // Whether the desktop had an application for it; a failure is logged with the launcher's reason.
  std::function<bool(QUrl)> open;
  std::function<platform::Task<NSRunningApplicationPtr>(QUrl, NSWorkspaceOpenConfiguration)>
      openApplication;
  // Whether a file manager (or, failing that, the folder's handler) was asked; logged like open.
  std::function<bool(std::vector<QUrl>)> activateFileViewerSelecting;
  std::function<std::optional<QUrl>(std::string)> urlForApplication;
  std::function<NSRunningApplicationPtr()> frontmostApplication;
  std::function<ApplicationChanges(platform::KeyValueObservingOptions)> frontmostApplicationChanges;
  std::function<std::vector<NSRunningApplicationPtr>()> runningApplications;
  std::function<ApplicationListChanges(platform::KeyValueObservingOptions)>
      runningApplicationsChanges;
  std::function<NSRunningApplicationPtr()> menuBarOwningApplication;
  std::function<ApplicationChanges(platform::KeyValueObservingOptions)>
      menuBarOwningApplicationChanges;
  std::function<NSImage(std::string)> iconForFile;
  std::function<NSImage(std::string)> iconForContentType;
  std::function<bool()> accessibilityDisplayShouldReduceMotion;
  std::function<platform::AsyncStream<WorkspaceNotification>(std::string, NSRunningApplicationPtr)>
      notifications;

  NSWorkspaceClient();  // the unimplemented value
  static NSWorkspaceClient liveValue();
  static NSWorkspaceClient testValue() { return NSWorkspaceClient{}; }
  static NSWorkspaceClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "nsWorkspaceClient";
};

}  // namespace QuorKit
