#include "Packages/UserScriptService/UserScriptManager.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "Packages/UserScriptService/Internal/ScriptServices.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Files/FileEventFlags.h"
#include "Platform/Foundation/Unicode.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/BundleClient.h"

namespace UserScriptService {

namespace {

const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::userScripts);
  return log;
}

using platform::files::FileEventFlags;

platform::Task<void> watchLoop(detail::FolderWatch watch, detail::ScriptIndex index,
                               ScriptScanStream::Continuation out) {
  std::exception_ptr failure;
  try {
    while (auto changes = co_await watch.nextBatch()) {
      index.apply(*changes);
      if (!index.takeChanged()) continue;
      if (out.yield(index.scan()) == ScriptScanStream::YieldResult::terminated) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !platform::isCancellationError(failure)) {
    logger().error("scripts folder watch failed");
    out.finish(failure);
  } else {
    out.finish();
  }
}

// Hidden files and everything in hidden folders are left out, as the listing leaves them out.
bool hasHiddenComponent(const URL& relative) {
  for (const auto& part : relative) {
    const auto& name = part.native();
    if (!name.empty() && name.front() == '.' && name != "." && name != "..") return true;
  }
  return false;
}

// A folder's name comes from the person's files (or an archive they unpacked): shown as it is,
// a newline would start a line of its own in the log, and a right-to-left override would turn the
// rest of the message around. Those characters are shown as escapes.
std::string shown(const URL& folder) {
  std::u16string out;
  for (const char16_t c :
       platform::unicode::toUTF16(platform::unicode::sanitizedUTF8(folder.native()))) {
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    const bool bidi =
        c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (!control && !bidi) {
      out.push_back(c);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
    for (const char* p = escape; *p != '\0'; ++p) out.push_back(char16_t(*p));
  }
  return platform::unicode::toUTF8(out);
}

std::string withThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return digits;
}

}  // namespace

std::string ScriptFolderLimit::message() const {
  switch (kind) {
    case Kind::tooManyEntries:
      return shown(folder) + " holds more than " + withThousands(kMaxListedEntries) +
             " files and folders. Tavrel reads the first " + withThousands(kMaxListedEntries) +
             ", so scripts after them are missing until they change.";
    case Kind::unwatchedFolder:
      return shown(folder) +
             " cannot be watched: the system's limit of watched folders "
             "(fs.inotify.max_user_watches) is reached. Scripts added there show once other "
             "programs leave a watch free; Tavrel tries again every few seconds.";
  }
  return shown(folder);
}

std::string ScriptFolderLimit::title() const {
  switch (kind) {
    case Kind::tooManyEntries:
      return "Scripts Folder Too Large";
    case Kind::unwatchedFolder:
      return "Limit of Watched Folders Reached";
  }
  return "Scripts Folder";
}

namespace detail {

std::string titleOf(const std::string& fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return fileName;
  return fileName.substr(0, dot);
}

std::optional<UserScript> makeScript(const ScriptServices& services, const URL& root,
                                     const URL& file, ScriptOwners* owners) {
  if (!file.is_absolute()) return std::nullopt;
  const URL relative = file.lexically_normal().lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::vector<std::string> below;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    below.push_back(part.string());
  }
  if (below.size() < 2 || hasHiddenComponent(relative)) return std::nullopt;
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

  const auto lookUp = [&] {
    ScriptOwner owner{bundleIdentifier, ""};
    if (const auto application = services.urlForApplication(bundleIdentifier)) {
      // An application is a desktop entry here, whose file is named after the identifier: the
      // entry's Name is what the user knows it by. The file name stands in when it has none.
      owner.displayName = services.applicationName(*application)
                              .value_or(titleOf(application->filename().string()));
      owner.iconPath = application->string();
    }
    return owner;
  };
  ScriptOwner owner;
  if (owners == nullptr) {
    owner = lookUp();
  } else {
    auto [known, added] = owners->try_emplace(bundleIdentifier);
    if (added) known->second = lookUp();
    owner = known->second;
  }

  UserScript script;
  script.url = file;
  script.title = titleOf(below.back());
  script.kind = *values.localizedTypeDescription;
  script.bundleIdentifier = bundleIdentifier;
  script.owningAppDisplayName = std::move(owner.displayName);
  script.iconPath = std::move(owner.iconPath);
  return script;
}

ScriptIndex::ScriptIndex(ScriptServices services, URL root, std::size_t maxListedEntries)
    : services_(std::make_unique<ScriptServices>(std::move(services))),
      root_(std::move(root)),
      maxListedEntries_(maxListedEntries) {}

ScriptIndex::~ScriptIndex() = default;
ScriptIndex::ScriptIndex(ScriptIndex&&) noexcept = default;

bool ScriptIndex::isBelowRoot(const URL& path) const {
  const URL relative = path.lexically_relative(root_);
  return !relative.empty() && *relative.begin() != ".." && !hasHiddenComponent(relative);
}

void ScriptIndex::forget(const URL& path) {
  // A folder sorts right before everything below it.
  const std::string prefix = path.native() + '/';
  auto it = scripts_.lower_bound(path);
  while (it != scripts_.end() && (it->first == path || it->first.native().starts_with(prefix))) {
    it = scripts_.erase(it);
    changed_ = true;
  }
}

void ScriptIndex::look(const URL& file) {
  if (auto script = makeScript(*services_, root_, file, &owners_)) {
    scripts_.insert_or_assign(file, std::move(*script));
    changed_ = true;
  }
}

void ScriptIndex::meet(ScriptFolderLimit limit) {
  if (std::find(limits_.begin(), limits_.end(), limit) != limits_.end()) return;
  limits_.push_back(std::move(limit));
  changed_ = true;
}

void ScriptIndex::logNewLimits() {
  // Past the watch limit every folder below is met at once: one line says how many, not one each.
  for (const auto kind :
       {ScriptFolderLimit::Kind::tooManyEntries, ScriptFolderLimit::Kind::unwatchedFolder}) {
    const auto from = limits_.begin() + std::ptrdiff_t(loggedLimits_);
    const auto first = std::find_if(from, limits_.end(), [&](auto& l) { return l.kind == kind; });
    if (first == limits_.end() ||
        std::find(loggedKinds_.begin(), loggedKinds_.end(), kind) != loggedKinds_.end()) {
      continue;
    }
    loggedKinds_.push_back(kind);
    std::string line = first->message();
    const auto more =
        std::count_if(first + 1, limits_.end(), [&](auto& l) { return l.kind == kind; });
    if (more > 0)
      line += " The same holds for " + withThousands(std::size_t(more)) + " more folders.";
    logger().error(line);
  }
  loggedLimits_ = limits_.size();
}

void ScriptIndex::relist(const URL& folder) {
  relistFolder(folder);
  logNewLimits();
}

void ScriptIndex::relistFolder(const URL& folder) {
  owners_.clear();
  if (folder == root_) {
    if (!scripts_.empty()) changed_ = true;
    scripts_.clear();
  } else {
    forget(folder);
  }
  const auto listing = services_->enumerate(folder, maxListedEntries_);
  if (!listing) return;
  for (const URL& entry : listing->entries) look(entry);
  if (!listing->complete) meet({ScriptFolderLimit::Kind::tooManyEntries, folder});
}

void ScriptIndex::apply(const std::vector<FolderChange>& changes) {
  owners_.clear();
  for (const auto& change : changes) {
    const URL path = change.path.lexically_normal();
    const bool atRoot = path == root_;
    if (!atRoot && !isBelowRoot(path)) continue;
    if (change.flags & FileEventFlags::userDropped) {
      meet({ScriptFolderLimit::Kind::unwatchedFolder, path});
    }
    // The root itself changed, or events were lost (they are reported on the root), or its watch
    // began late: everything is listed again. A folder (come, moved in, readable now, or watched
    // late) is read again whole; anything else is looked at alone, with what was below it if it
    // was a folder that went.
    if (atRoot || services_->isFolder(path)) {
      relistFolder(path);
    } else {
      forget(path);
      look(path);
    }
  }
  logNewLimits();
}

ScriptScan ScriptIndex::scan() const {
  ScriptScan scan;
  for (const auto& [file, script] : scripts_)
    scan.scripts[script.bundleIdentifier].push_back(script);
  scan.limits = limits_;
  return scan;
}

bool ScriptIndex::takeChanged() {
  return std::exchange(changed_, false);
}

ScriptMap scan(const ScriptServices& services, const URL& root) {
  ScriptIndex index(services, root);
  index.relist(root);
  return index.scan().scripts;
}

}  // namespace detail

platform::Task<ScriptScanStream> detail::scripts(ScriptServices services,
                                                 std::chrono::duration<double> latency) {
  // Resolved, so that enumerated paths share the root's components.
  const URL root = services.scriptsFolder().lexically_normal();

  auto [stream, continuation] = ScriptScanStream::makeStream();
  // The watch starts before the first listing, so no change falls between the two.
  std::optional<detail::FolderWatch> watch;
  std::exception_ptr watchFailure;
  try {
    watch = services.watch(root.string(), latency);
  } catch (...) {
    watchFailure = std::current_exception();
  }
  detail::ScriptIndex index(services, root);
  // A full folder takes seconds to list: not on the caller's executor, the main one.
  platform::Executor* caller = platform::currentExecutor();
  co_await platform::resumeOn(platform::backgroundExecutor());
  index.relist(root);
  if (caller != nullptr) co_await platform::resumeOn(*caller);
  index.takeChanged();
  continuation.yield(index.scan());
  if (!watch) {
    logger().error("cannot watch the scripts folder: " + root.string());
    continuation.finish(watchFailure);
    co_return std::move(stream);
  }
  auto handle = platform::spawn(watchLoop(std::move(*watch), std::move(index), continuation),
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

platform::Task<ScriptScanStream> scripts(std::chrono::duration<double> latency) {
  // The registry is read here, on the caller's side, so that its overrides apply.
  return detail::scripts(detail::ScriptServices::current(), latency);
}

platform::Task<void> execute(URL url) {
  return detail::execute(detail::ScriptServices::current(), std::move(url));
}

}  // namespace UserScriptService
