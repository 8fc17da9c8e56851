#pragma once

// What the script manager needs of the system, read from the dependency registry at the start of
// each operation. Kept apart from the manager so that the manager's rules do not depend on the
// shape of every client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Packages/UserScriptService/UserScript.h"
#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/URLResourceValuesWrapper.h"
#include "QuorKit/Dependencies/UserScriptTaskClient.h"

namespace UserScriptService::detail {

struct ScriptResourceValues {
  std::optional<bool> isRegularFile;  // false for folders, packages and symbolic links
  std::optional<QuorKit::UniformType> contentType;
  std::optional<std::string> localizedTypeDescription;
};

// One changed item below a watched folder.
struct FolderChange {
  URL path;
  std::uint32_t flags = 0;  // platform::files::FileEventFlags
  bool operator==(const FolderChange&) const = default;
};

// One recursive watch of a folder, reporting each changed item. Dropping it stops the watch and
// releases its inotify instance.
struct FolderWatch {
  // Waits for the next batch of changes: none once the watch has ended; throws when the watch
  // fails. A cancelled waiter ends the watch.
  std::function<platform::Task<std::optional<std::vector<FolderChange>>>()> nextBatch;
};

// What one listing of a folder read.
struct FolderListing {
  std::vector<URL> entries;  // every file and folder below it, in enumeration order
  bool complete = true;      // false: it stopped at the limit it was given
};

using ScriptTaskHandle = QuorKit::UserScriptTaskPtr;

struct ScriptServices {
  // The application-scripts folder, created when missing; throws the file manager's error.
  std::function<URL()> scriptsFolder;
  // The files and folders below `folder`, hidden ones and package contents left out, at most
  // `limit` of them; none when the folder cannot be enumerated.
  std::function<std::optional<FolderListing>(const URL& folder, std::size_t limit)> enumerate;
  // A folder itself, not a link to one.
  std::function<bool(const URL& path)> isFolder;
  // Throws when the values cannot be read.
  std::function<ScriptResourceValues(const URL& file)> resourceValues;
  std::function<std::optional<URL>(const std::string& bundleIdentifier)> urlForApplication;
  // The name an installed application shows (its desktop entry's Name); none when the entry has
  // none or cannot be read.
  std::function<std::optional<std::string>(const URL& application)> applicationName;
  // Throws when the watch cannot be started.
  std::function<FolderWatch(const std::string& path, std::chrono::duration<double> latency)> watch;
  // Throws when the file cannot be made into a script task.
  std::function<ScriptTaskHandle(const URL& file)> createTask;
  // Completes when the script has finished; throws when it fails or exits with a non-zero status.
  std::function<platform::Task<void>(ScriptTaskHandle)> executeTask;

  // The services over the clients in the registry as they are now.
  static ScriptServices current();
};

}  // namespace UserScriptService::detail
