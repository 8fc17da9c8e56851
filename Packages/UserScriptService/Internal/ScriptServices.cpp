#include "Packages/UserScriptService/Internal/ScriptServices.h"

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

platform::Task<bool> nextBatch(std::shared_ptr<Batches> batches) {
  co_return (co_await batches->next()).has_value();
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
    return urls.resolvingSymlinksInPath(
        files.url(static_cast<QuorKit::SearchPathDirectory>(kApplicationScriptsDirectory),
                  QuorKit::SearchPathDomainMask{kUserDomainMask}, std::nullopt, true));
  };
  services.enumerate = [files](const URL& root) -> std::optional<std::vector<URL>> {
    auto enumerator = files.enumerator(
        root, kScanKeys, QuorKit::DirectoryEnumerationOptions{kSkipPackagesAndHiddenFiles},
        nullptr);
    if (!enumerator || !*enumerator) return std::nullopt;
    return (*enumerator)->allObjects();
  };
  services.urlForApplication = [workspace](const std::string& identifier) -> std::optional<URL> {
    auto url = workspace.urlForApplication(identifier);
    if (!url || !url->isLocalFile()) return std::nullopt;
    return URL(url->toLocalFile().toStdString());
  };
  services.applicationName = [bundles](const URL& application) -> std::optional<std::string> {
    const auto bundle = bundles.initWithPath(application.string());
    if (!bundle) return std::nullopt;
    auto name = bundles.object(*bundle, "CFBundleName");
    if (!name || name->empty()) return std::nullopt;
    return name;
  };
  services.resourceValues = [urls](const URL& file) {
    auto values = urls.resourceValues(file, {kScanKeys.begin(), kScanKeys.end()});
    return ScriptResourceValues{values.isRegularFile, values.contentType,
                                values.localizedTypeDescription};
  };
  services.watch = [watcher](const std::string& path, std::chrono::duration<double> latency) {
    auto batches = std::make_shared<Batches>(watcher.watchPathsRecursively(
        {path}, latency.count(), nullptr, std::nullopt, std::nullopt));
    return FolderWatch{[batches] { return nextBatch(batches); }};
  };
  services.createTask = [tasks](const URL& file) { return tasks.create(file); };
  services.executeTask = [tasks](ScriptTaskHandle task) { return tasks.execute(std::move(task)); };
  return services;
}

}  // namespace UserScriptService::detail
