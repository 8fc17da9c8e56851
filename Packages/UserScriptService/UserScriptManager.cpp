#include "Packages/UserScriptService/UserScriptManager.h"

#include <exception>
#include <memory>
#include <utility>

#include "Packages/UserScriptService/Internal/ScriptServices.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/BundleClient.h"

namespace UserScriptService {

namespace {

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::userScripts);
  return log;
}

platform::Task<void> watchLoop(detail::FolderWatch watch, detail::ScriptServices services, URL root,
                               ScriptMapStream::Continuation out) {
  std::exception_ptr failure;
  try {
    while (co_await watch.nextBatch()) {
      if (out.yield(detail::scan(services, root)) == ScriptMapStream::YieldResult::terminated) {
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !platform::isCancellationError(failure)) {
    logger().error("scripts folder watch failed: " + root.string());
    out.finish(failure);
  } else {
    out.finish();
  }
}

}  // namespace

namespace detail {

std::string titleOf(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return fileName;
  return fileName.substr(0, dot);
}

std::optional<UserScript> makeScript(const ScriptServices& services, const URL& root,
                                     const URL& file) {
  if (!file.is_absolute()) return std::nullopt;
  const URL relative = file.lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::vector<std::string> below;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    below.push_back(part.string());
  }
  if (below.size() < 2) return std::nullopt;
  for (const auto& part : below) {
    if (part.front() == '.') return std::nullopt;
  }
  // The folder name comes from the file system and becomes an identifier and a desktop-entry
  // lookup: anything that is not a plain reverse-DNS name is left out.
  const std::string& bundleIdentifier = below.front();
  if (!QuorKit::isSafeBundleIdentifier(bundleIdentifier)) return std::nullopt;

  ScriptResourceValues values;
  try {
    values = services.resourceValues(file);
  } catch (...) {
    return std::nullopt;
  }
  if (!values.isRegularFile.value_or(false)) return std::nullopt;
  if (!values.contentType || !values.contentType->conforms(QuorKit::UniformType::script())) {
    return std::nullopt;
  }
  if (!values.localizedTypeDescription) return std::nullopt;

  UserScript script;
  script.url = file;
  script.title = titleOf(below.back());
  script.kind = *values.localizedTypeDescription;
  script.bundleIdentifier = bundleIdentifier;
  if (const auto application = services.urlForApplication(bundleIdentifier)) {
    // An application is a desktop entry here, whose file is named after the identifier: the
    // entry's Name is what the user knows it by. The file name stands in when it has none.
    script.owningAppDisplayName =
        services.applicationName(*application).value_or(titleOf(application->filename().string()));
    script.iconPath = application->string();
  } else {
    script.owningAppDisplayName = bundleIdentifier;
  }
  return script;
}

ScriptMap scan(const ScriptServices& services, const URL& root) {
  ScriptMap map;
  const auto files = services.enumerate(root);
  if (!files) return map;
  for (const URL& file : *files) {
    if (auto script = makeScript(services, root, file)) {
      auto identifier = script->bundleIdentifier;
      map[identifier].push_back(std::move(*script));
    }
  }
  return map;
}

}  // namespace detail

platform::Task<ScriptMapStream> detail::scripts(ScriptServices services,
                                                std::chrono::duration<double> latency) {
  // Resolved, so that enumerated paths share the root's components.
  const URL root = services.scriptsFolder().lexically_normal();

  auto [stream, continuation] = ScriptMapStream::makeStream();
  // The watch starts before the first scan, so no change falls between the two.
  std::optional<detail::FolderWatch> watch;
  std::exception_ptr watchFailure;
  try {
    watch = services.watch(root.string(), latency);
  } catch (...) {
    watchFailure = std::current_exception();
  }
  continuation.yield(detail::scan(services, root));
  if (!watch) {
    logger().error("cannot watch the scripts folder: " + root.string());
    continuation.finish(watchFailure);
    co_return std::move(stream);
  }
  auto handle = platform::spawn(watchLoop(std::move(*watch), services, root, continuation),
                                platform::backgroundExecutor());
  // Each pane that shows the scripts opens a stream of its own: its watch (and inotify instance)
  // must end with it.
  continuation.onTermination([handle](platform::StreamTermination) { handle.cancel(); });
  co_return std::move(stream);
}

platform::Task<void> detail::execute(ScriptServices services, URL url) {
  detail::ScriptTaskHandle task;
  try {
    task = services.createTask(url);
  } catch (...) {
    throw UserScriptError(UserScriptError::scriptLoad);
  }
  try {
    co_await services.executeTask(std::move(task));
  } catch (...) {
    platform::unlessCancelled(
        [](const std::exception_ptr&) { throw UserScriptError(UserScriptError::nonZeroExitCode); });
  }
}

platform::Task<ScriptMapStream> scripts(std::chrono::duration<double> latency) {
  // The registry is read here, on the caller's side, so that its overrides apply.
  return detail::scripts(detail::ScriptServices::current(), latency);
}

platform::Task<void> execute(URL url) {
  return detail::execute(detail::ScriptServices::current(), std::move(url));
}

}  // namespace UserScriptService
