#include "QuorKit/Dependencies/NSWorkspaceClient.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <exception>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/DesktopEntries.h"
#include "Platform/X11/Launch.h"

namespace QuorKit {

namespace x11 = platform::x11;
using platform::Task;

namespace {

// An error of the opening operations: the launcher's own message.
class OpenError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns a launch result into the application that now shows `what`, trying the sources from surest
// to vaguest: the launched pid, then whichever application is frontmost. It never answers null:
// with neither source it throws, so callers need only handle the error. Called inside the
// coroutines below, its throw goes to the task's promise and not to the code that called the
// client's function.
NSRunningApplicationPtr applicationFor(const x11::LaunchResult& r, const std::string& what) {
  if (!r.launched) throw OpenError(r.error.empty() ? "could not open " + what : r.error);
  if (r.pid) {
    // A pid that the workspace does not know gives null, which falls through to the frontmost
    // application.
    if (auto app = NSWorkspace::shared().applicationWithProcessIdentifier(*r.pid)) return app;
  }
  // Opened by a process that already ran (D-Bus activation, a single-instance application): the
  // handler does not tell which; the frontmost application is the best answer there is.
  if (auto app = NSWorkspace::shared().frontmostApplication()) return app;
  // The launch itself succeeded here, so the text says "opened" to keep it apart from a failed
  // launch.
  throw OpenError("opened " + what + ", but its application is unknown");
}

// The launcher takes URIs, so the URLs are written fully encoded: a space in a file name travels
// as %20. Order is kept, and an empty list stays empty.
std::vector<std::string> uriStrings(const std::vector<QUrl>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.toString(QUrl::FullyEncoded).toStdString());
  return out;
}

// The names go from specific to general, so that a theme lacking the first can still show the
// second: image/png gives "image-png", then "image-x-generic".
NSImage themedIcon(const QMimeType& type) {
  return NSImage{{type.iconName().toStdString(), type.genericIconName().toStdString()}};
}

platform::AsyncStream<WorkspaceNotification> neverYielding() {
  // The producing end is dropped: nothing is ever posted, and the stream never ends by itself.
  auto pair = platform::AsyncStream<WorkspaceNotification>::makeStream();
  // A member of a local object is not moved implicitly on return, so the move is spelled out.
  return std::move(pair.stream);
}

template <class Sig>
std::function<Sig> cancelled(std::string name) {
  return platform::unimplementedThrowing<Sig>(
      std::move(name), [] { return std::make_exception_ptr(platform::CancellationError()); });
}

}  // namespace

NSWorkspaceClient::NSWorkspaceClient()
    : openURLWithConfiguration(
          cancelled<Task<NSRunningApplicationPtr>(QUrl, NSWorkspaceOpenConfiguration)>(
              "NSWorkspaceClient.openURLWithConfiguration")),
      openURLsWithApplicationAt(cancelled<Task<NSRunningApplicationPtr>(
                                    std::vector<QUrl>, QUrl, NSWorkspaceOpenConfiguration)>(
          "NSWorkspaceClient.openURLsWithApplicationAt")),
      open(platform::unimplemented<bool(QUrl)>("NSWorkspaceClient.open", false)),
      openApplication(cancelled<Task<NSRunningApplicationPtr>(QUrl, NSWorkspaceOpenConfiguration)>(
          "NSWorkspaceClient.openApplication")),
      activateFileViewerSelecting(platform::unimplemented<void(std::vector<QUrl>)>(
          "NSWorkspaceClient.activateFileViewerSelecting")),
      urlForApplication(platform::unimplemented<std::optional<QUrl>(std::string)>(
          "NSWorkspaceClient.urlForApplication")),
      frontmostApplication(platform::unimplemented<NSRunningApplicationPtr()>(
          "NSWorkspaceClient.frontmostApplication")),
      frontmostApplicationChanges(
          platform::unimplemented<ApplicationChanges(platform::KeyValueObservingOptions)>(
              "NSWorkspaceClient.frontmostApplicationChanges")),
      runningApplications(platform::unimplemented<std::vector<NSRunningApplicationPtr>()>(
          "NSWorkspaceClient.runningApplications")),
      runningApplicationsChanges(
          platform::unimplemented<ApplicationListChanges(platform::KeyValueObservingOptions)>(
              "NSWorkspaceClient.runningApplicationsChanges")),
      menuBarOwningApplication(platform::unimplemented<NSRunningApplicationPtr()>(
          "NSWorkspaceClient.menuBarOwningApplication")),
      menuBarOwningApplicationChanges(
          platform::unimplemented<ApplicationChanges(platform::KeyValueObservingOptions)>(
              "NSWorkspaceClient.menuBarOwningApplicationChanges")),
      iconForFile(platform::unimplemented<NSImage(std::string)>("NSWorkspaceClient.iconForFile",
                                                                [] { return NSImage(); })),
      iconForContentType(platform::unimplemented<NSImage(std::string)>(
          "NSWorkspaceClient.iconForContentType", [] { return NSImage(); })),
      accessibilityDisplayShouldReduceMotion(platform::unimplemented<bool()>(
          "NSWorkspaceClient.accessibilityDisplayShouldReduceMotion", false)),
      notifications(platform::unimplemented<platform::AsyncStream<WorkspaceNotification>(
                        std::string, NSRunningApplicationPtr)>("NSWorkspaceClient.notifications",
                                                               &neverYielding)) {}

NSWorkspaceClient NSWorkspaceClient::liveValue() {
  NSWorkspaceClient c;
  c.openURLWithConfiguration = [](QUrl url,
                                  NSWorkspaceOpenConfiguration) -> Task<NSRunningApplicationPtr> {
    auto uri = url.toString(QUrl::FullyEncoded).toStdString();
    co_return applicationFor(x11::launchDefaultForUri(uri), uri);
  };
  c.openURLsWithApplicationAt = [](std::vector<QUrl> urls, QUrl application,
                                   NSWorkspaceOpenConfiguration) -> Task<NSRunningApplicationPtr> {
    // The desktop entry is named by its plain local path, while the documents to open are passed
    // as encoded URIs. A URL that is not a local file gives an empty path.
    auto path = application.toLocalFile().toStdString();
    co_return applicationFor(x11::launchDesktopFile(path, uriStrings(urls)), path);
  };
  c.open = [](QUrl url) {
    // Only the launch matters here: no application is looked up and nothing is thrown for a failed
    // launch.
    return x11::launchDefaultForUri(url.toString(QUrl::FullyEncoded).toStdString()).launched;
  };
  c.openApplication = [](QUrl application,
                         NSWorkspaceOpenConfiguration) -> Task<NSRunningApplicationPtr> {
    auto path = application.toLocalFile().toStdString();
    co_return applicationFor(x11::launchDesktopFile(path, {}), path);
  };
  c.activateFileViewerSelecting = [](std::vector<QUrl> urls) {
    x11::showItemsInFileManager(uriStrings(urls));
  };
  c.urlForApplication = [](std::string identifier) -> std::optional<QUrl> {
    // desktopEntry refuses identifiers that could name a path outside the applications folders.
    auto entry = x11::desktopEntry(identifier);
    // An entry without a file path has nothing a URL could point to, so it counts as not found.
    if (!entry || entry->path.empty()) return std::nullopt;
    return QUrl::fromLocalFile(QString::fromStdString(entry->path));
  };
  c.frontmostApplication = [] { return NSWorkspace::shared().frontmostApplication(); };
  c.frontmostApplicationChanges = [](platform::KeyValueObservingOptions options) {
    // Following comes first because the model is only kept up to date while the desktop is
    // followed; without it an observer would wait for changes that never arrive. follow() is
    // idempotent, so the three change streams can be asked for in any order and any number of
    // times.
    NSWorkspace::shared().follow();
    return observeAsStream<NSRunningApplicationPtr>(NSWorkspace::shared(), "frontmostApplication",
                                                    options);
  };
  c.runningApplications = [] { return NSWorkspace::shared().runningApplications(); };
  c.runningApplicationsChanges = [](platform::KeyValueObservingOptions options) {
    NSWorkspace::shared().follow();
    return observeAsStream<std::vector<NSRunningApplicationPtr>>(NSWorkspace::shared(),
                                                                 "runningApplications", options);
  };
  c.menuBarOwningApplication = [] { return NSWorkspace::shared().menuBarOwningApplication(); };
  c.menuBarOwningApplicationChanges = [](platform::KeyValueObservingOptions options) {
    NSWorkspace::shared().follow();
    return observeAsStream<NSRunningApplicationPtr>(NSWorkspace::shared(),
                                                    "menuBarOwningApplication", options);
  };
  c.iconForFile = [](std::string path) {
    QMimeDatabase db;
    // The lookup uses the file's name and content and always answers a valid type, the default one
    // if nothing matches.
    NSImage image = themedIcon(db.mimeTypeForFile(QFileInfo(QString::fromStdString(path))));
    // An application's desktop entry names its own icon (a theme name or a file); the type's
    // generic icon stays behind it for a name the icon theme does not have.
    if (path.ends_with(".desktop")) {
      if (auto entry = x11::desktopEntryAtPath(path); entry && !entry->icon.empty()) {
        // The entry's icon goes in front: an entry naming "editor" gives "editor", then the type's
        // own icon, then the generic one.
        image.themeNames.insert(image.themeNames.begin(), entry->icon);
      }
    }
    return image;
  };
  c.iconForContentType = [](std::string type) {
    QMimeDatabase db;
    // Unlike the lookup by file, an unknown type name gives an invalid QMimeType here.
    return themedIcon(db.mimeTypeForName(QString::fromStdString(type)));
  };
  c.accessibilityDisplayShouldReduceMotion = [] { return x11::desktopPrefersReducedMotion(); };
  c.notifications = [](std::string name, NSRunningApplicationPtr object) {
    auto all = NSWorkspace::shared().notifications(std::move(name));
    // Without an application to filter by, the workspace's stream is handed on directly and no
    // relay task is needed.
    if (!object) return all;
    // Filtered to one application: a relay that ends with the consumer.
    auto [stream, out] = platform::AsyncStream<WorkspaceNotification>::makeStream();
    // The stream, application and continuation are parameters and not captures: a coroutine's
    // frame keeps its parameters, whereas this closure is a temporary that is gone before the task
    // ends.
    auto relay =
        [](platform::AsyncStream<WorkspaceNotification> in, NSRunningApplicationPtr app,
           platform::AsyncStream<WorkspaceNotification>::Continuation out) -> platform::Task<void> {
      // Applications are matched by comparing pointers. The yield runs only for a match, so this
      // loop notices a departed consumer only when a matching notification comes.
      while (auto n = co_await in.next())
        if (n->application == app && out.yield(*n) == decltype(out.yield(*n))::terminated) break;
      // Reached when the source ends too, so the consumer's stream ends with it.
      out.finish();
    }(std::move(all), object, out);
    auto handle = platform::spawn(std::move(relay), platform::backgroundExecutor());
    // Cancels a relay still waiting for its next notification when the consumer goes away; the
    // check in the loop alone could leave it waiting indefinitely.
    out.onTermination([handle](platform::StreamTermination) { handle.cancel(); });
    // `stream` is a structured binding, which a return does not move by itself.
    return std::move(stream);
  };
  return c;
}

}  // namespace QuorKit
