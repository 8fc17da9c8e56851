/*
 * Builds the table of functions through which the script manager reaches the system: the scripts
 * folder, file values, installed applications, the folder watch and script tasks. current() takes
 * each client from the dependency registry, and the functions it stores keep copies of the clients
 * they use, so a table already built does not look at the registry again. Changes flow from the
 * path watcher through nextBatch(), which turns a client batch into FolderChange values when the
 * caller asks for one.
 */
#include "Packages/UserScriptService/Internal/ScriptServices.h"

#include <sys/stat.h>

#include <memory>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/URLClient.h"
#include "QuorKit/Dependencies/UserScriptTaskClient.h"
#include "QuorKit/Features/PathWatcher/PathWatcher.h"

namespace UserScriptService::detail {

namespace {

// clang-format off
constexpr std::uint32_t kApplicationScriptsDirectory = 23;
constexpr std::uint32_t kUserDomainMask              = 1;
constexpr std::uint32_t kSkipPackagesAndHiddenFiles  = 6;
// clang-format on

const std::vector<QuorKit::URLResourceKey> kScanKeys = {
    "NSURLIsRegularFileKey", "NSURLContentTypeKey", "NSURLLocalizedTypeDescriptionKey"};

using Batches = QuorKit::PathWatcherClient::EventBatches;

// Takes the shared pointer by value, so the coroutine's own frame keeps the batches alive while it
// is suspended, even if the FolderWatch that started it is dropped meanwhile.
platform::Task<std::optional<std::vector<FolderChange>>> nextBatch(
    std::shared_ptr<Batches> batches) {
  auto batch = co_await batches->next();
  // An ended watch is passed on as none. A failing one throws out of next() and through this
  // coroutine, so the caller can tell the two apart.
  if (!batch) co_return std::nullopt;
  std::vector<FolderChange> changes;
  changes.reserve(batch->size());
  for (auto& event : *batch) changes.push_back({URL(std::move(event.path)), event.flag.rawValue});
  co_return changes;
}

}  // namespace

ScriptServices ScriptServices::current() {
  auto files = platform::dependency<QuorKit::FileManagerClient>();
  auto urls = platform::dependency<QuorKit::URLClient>();
  auto workspace = platform::dependency<QuorKit::NSWorkspaceClient>();
  auto watcher = platform::dependency<QuorKit::PathWatcherClient>();
  auto tasks = platform::dependency<QuorKit::UserScriptTaskClient>();
  auto bundles = platform::dependency<QuorKit::BundleClient>();

  ScriptServices services;
  services.scriptsFolder = [files, urls] {
    // Symbolic links are resolved here, so whoever lists or watches the folder starts from its
    // real path. The last argument asks for the folder to be created.
    return urls.resolvingSymlinksInPath(
        files.url(static_cast<QuorKit::SearchPathDirectory>(kApplicationScriptsDirectory),
                  QuorKit::SearchPathDomainMask{kUserDomainMask}, std::nullopt, true));
  };
  services.enumerate = [files](const URL& folder,
                               std::size_t limit) -> std::optional<FolderListing> {
    auto enumerator = files.enumerator(
        folder, kScanKeys, QuorKit::DirectoryEnumerationOptions{kSkipPackagesAndHiddenFiles},
        nullptr);
    // The client can give no enumerator at all or a null one. Both must be caught before the loop
    // dereferences it.
    if (!enumerator || !*enumerator) return std::nullopt;
    FolderListing listing;
    while (auto entry = (*enumerator)->nextObject()) {
      // Checked once another entry has been fetched but before it is stored, so a folder of
      // exactly `limit` entries still counts as complete. With a limit of 2, two entries end the
      // loop normally and a third one clears the flag.
      if (listing.entries.size() == limit) {
        listing.complete = false;
        break;
      }
      listing.entries.push_back(std::move(*entry));
    }
    return listing;
  };
  services.isFolder = [](const URL& path) {
    struct stat st {};
    // lstat() looks at a link itself instead of its target, which is what keeps a link to a folder
    // out. A path that cannot be read gives false too.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  services.urlForApplication = [workspace](const std::string& identifier) -> std::optional<URL> {
    auto url = workspace.urlForApplication(identifier);
    // An address that is not a local file has no path to hand on, so it counts as not found.
    if (!url || !url->isLocalFile()) return std::nullopt;
    return URL(url->toLocalFile().toStdString());
  };
  services.applicationName = [bundles](const URL& application) -> std::optional<std::string> {
    const auto bundle = bundles.initWithPath(application.string());
    if (!bundle) return std::nullopt;
    auto name = bundles.object(*bundle, "CFBundleName");
    // An empty name is reported like a missing one, so the caller needs one fallback for both.
    if (!name || name->empty()) return std::nullopt;
    return name;
  };
  services.resourceValues = [urls](const URL& file) {
    // Only a regular file this process may run can be a script; its type, which reads the file,
    // is asked for of those alone.
    const auto kind = urls.resourceValues(file, {"NSURLIsRegularFileKey", "NSURLIsExecutableKey"});
    // A value the client left unset counts as no. The regular-file answer is still passed on, with
    // type and description empty.
    if (!kind.isRegularFile.value_or(false) || !kind.isExecutable.value_or(false)) {
      return ScriptResourceValues{kind.isRegularFile, std::nullopt, std::nullopt};
    }
    auto values = urls.resourceValues(file, {kScanKeys.begin(), kScanKeys.end()});
    return ScriptResourceValues{values.isRegularFile, values.contentType,
                                values.localizedTypeDescription};
  };
  // The stored function and a waiting nextBatch() share one Batches object, so the object lives
  // until the last of them lets go of it.
  services.watch = [watcher](const std::string& path, std::chrono::duration<double> latency) {
    // Each changed item is named, so that a change costs a look at that item alone.
    auto batches = std::make_shared<Batches>(watcher.watchPathsRecursively(
        {path}, latency.count(), nullptr, std::nullopt,
        QuorKit::PathWatcherFlag{QuorKit::PathWatcherFlag::fileEvents}));
    return FolderWatch{[batches] { return nextBatch(batches); }};
  };
  services.createTask = [tasks](const URL& file) { return tasks.create(file); };
  services.executeTask = [tasks](ScriptTaskHandle task) { return tasks.execute(std::move(task)); };
  return services;
}

}  // namespace UserScriptService::detail
