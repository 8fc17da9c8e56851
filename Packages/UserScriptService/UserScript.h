#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace UserScriptService {

// File URLs are absolute paths, as in the file clients.
using URL = std::filesystem::path;

// One script file of the user's scripts folder. The URL is the record's identity.
struct UserScript {
  URL url;
  std::string title;                 // file name without its last extension
  std::string kind;                  // the file type's description, as the MIME database words it
  std::string bundleIdentifier;      // the first folder below the scripts folder
  std::string owningAppDisplayName;  // the application's name, else the bundle identifier
  std::string iconPath;              // the application's desktop entry, else empty

  const URL& id() const { return url; }
  bool operator==(const UserScript&) const = default;
};

// Scripts per target bundle identifier, each array in enumeration order and never empty.
using ScriptMap = std::unordered_map<std::string, std::vector<UserScript>>;

// Where the service cannot follow the scripts folder whole, so that scripts there may be missing
// from the map.
struct ScriptFolderLimit {
  enum class Kind {
    // The folder holds more entries than one listing reads (kMaxListedEntries): the scripts past
    // them are left out until they change.
    tooManyEntries,
    // A folder, the root or one below it, has no watch (the system's limit of inotify watches is
    // reached): what changes there is not seen until it gets one, which is tried again.
    unwatchedFolder,
  };
  Kind kind = Kind::tooManyEntries;
  URL folder;

  // One sentence or two for the log and the person, naming the folder.
  std::string message() const;
  // A few words for a notification's title, saying what happened.
  std::string title() const;
  bool operator==(const ScriptFolderLimit&) const = default;
};

// What the service knows of the scripts folder at one moment.
struct ScriptScan {
  ScriptMap scripts;
  // Every limit met so far, in the order they were met.
  std::vector<ScriptFolderLimit> limits;
  bool operator==(const ScriptScan&) const = default;
};

}  // namespace UserScriptService

template <>
struct std::hash<UserScriptService::UserScript> {
  std::size_t operator()(const UserScriptService::UserScript& script) const;
};
