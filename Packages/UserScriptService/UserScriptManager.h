#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Packages/UserScriptService/UserScript.h"
#include "Packages/UserScriptService/UserScriptError.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

namespace UserScriptService {

namespace detail {
struct ScriptServices;
struct FolderChange;
}  // namespace detail

using ScriptScanStream = platform::AsyncThrowingStream<ScriptScan>;

// clang-format off
// How long file-system changes are gathered before they are looked at: a script added shows
// within about this much, however full the folder is, since only what changed is looked at.
inline constexpr std::chrono::duration<double> kScriptsWatchLatency{0.5};
// The most entries one listing of the folder reads (a folder past it is a ScriptFolderLimit):
// listing 20,000 scripts took 1.9 s on a quiet machine.
inline constexpr std::size_t kMaxListedEntries = 100'000;
// clang-format on

// The scripts folder: one sub-folder per target bundle identifier, scripts at any depth below it.
//
// `scripts` returns a stream whose first element is the current scan, listed on the background
// pool while the caller waits; a new one follows every batch of changes that changes the scripts
// or the limits met. The watch belongs to the stream:
// dropping the stream or cancelling its consumer stops the watch. When the watch fails the stream
// finishes with that error, and when the watch ends the stream finishes, so a consumer never
// mistakes a stale map for a current one. Throws the file manager's error when the folder cannot
// be located or created.
platform::Task<ScriptScanStream> scripts(
    std::chrono::duration<double> latency = kScriptsWatchLatency);

// Runs the script file with no arguments; fails only with UserScriptError (or the caller's
// cancellation).
platform::Task<void> execute(URL url);

namespace detail {

// The application a bundle identifier names, as its scripts show it.
struct ScriptOwner {
  std::string displayName;
  std::string iconPath;
};
using ScriptOwners = std::unordered_map<std::string, ScriptOwner>;

// The scripts of the folder, kept by file between changes: the whole folder is listed once, and
// after that only what a change names (an item, or a folder and what is below it). Kept in path
// order, which is the order of one enumeration of the whole folder (a folder, then what it holds,
// names in order), so that the map lists the scripts as a full listing would.
class ScriptIndex final {
 public:
  ScriptIndex(ScriptServices services, URL root, std::size_t maxListedEntries = kMaxListedEntries);
  ~ScriptIndex();
  ScriptIndex(ScriptIndex&&) noexcept;

  // Lists `folder` (the root or a folder below it) again, forgetting what it held before.
  void relist(const URL& folder);
  // One batch of the watch's changes. A folder reported with userDropped has no watch.
  void apply(const std::vector<FolderChange>& changes);
  ScriptScan scan() const;
  // Whether scan() differs from what it was at the last call of this; the first call is true.
  bool takeChanged();

 private:
  void relistFolder(const URL& folder);
  void forget(const URL& path);  // the item and everything below it
  void look(const URL& file);
  void meet(ScriptFolderLimit limit);
  // The limits met since the last call, one line for each kind the stream had not logged yet.
  void logNewLimits();
  bool isBelowRoot(const URL& path) const;

  std::unique_ptr<ScriptServices> services_;
  URL root_;
  std::size_t maxListedEntries_;
  std::map<URL, UserScript> scripts_;
  ScriptOwners owners_;  // for one batch or listing: an application may come or go between them
  std::vector<ScriptFolderLimit> limits_;
  std::size_t loggedLimits_ = 0;  // how many of limits_ logNewLimits has seen
  std::vector<ScriptFolderLimit::Kind> loggedKinds_;
  bool changed_ = true;
};

// One full scan of `root` (already free of symbolic links).
ScriptMap scan(const ScriptServices& services, const URL& root);

// The record of one enumerated file, or none when it does not qualify as a script. `owners`
// keeps the applications looked up (a desktop entry found and read for every script made a
// folder of 20,000 scripts take 15 s) for as long as its caller trusts them.
std::optional<UserScript> makeScript(const ScriptServices& services, const URL& root,
                                     const URL& file, ScriptOwners* owners = nullptr);

platform::Task<ScriptScanStream> scripts(ScriptServices services,
                                         std::chrono::duration<double> latency);
platform::Task<void> execute(ScriptServices services, URL url);

// "My Script.sh" -> "My Script", "a.b.sh" -> "a.b", ".profile" stays, "run" stays.
std::string titleOf(const std::string& fileName);

}  // namespace detail

}  // namespace UserScriptService
