#pragma once

#include "QuorKit/Features/FrecencyKit/FrecencyFile.h"

#include "Platform/Defaults/Shared.h"
#include "Platform/Dependencies/Unimplemented.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace QuorKit {

// What the location of the frecency file is computed from.
struct FrecencyLocation {
  // $XDG_DATA_HOME, or ~/.local/share.
  std::function<std::filesystem::path()> applicationSupportDirectory;
  // The identifier of the application's own bundle, if it has one.
  std::function<std::optional<std::string>()> mainBundleIdentifier;
  // Creates the folder and its parents; an existing folder is no failure. Returns the error.
  std::function<std::optional<std::string>(const std::filesystem::path&)> createDirectory;

  // Reads the bundle client of the registry.
  static FrecencyLocation live();
};

// <application support>/<bundle identifier>/recents.json, creating the folder; directly in the
// application support folder when there is no usable identifier or the folder cannot be made.
std::filesystem::path frecencyURL(const FrecencyLocation& location);

// The process's frecency collection, kept in recents.json by a shared file value: changes are
// made under its lock and written atomically. A file that cannot be decoded is moved aside (and
// logged) before anything is written, and the store starts empty.
class FrecencyStore final {
 public:
  FrecencyStore();  // at frecencyURL(FrecencyLocation::live())
  explicit FrecencyStore(const std::filesystem::path& file);
  FrecencyStore(const FrecencyStore&) = delete;
  FrecencyStore& operator=(const FrecencyStore&) = delete;

  // Records a visit. A string that is not a URL is logged and not stored: the file could not be
  // read back with it.
  void add(const std::string& url, FrecencyDate date);
  double score(const std::string& url) const;
  URLFrecencyCollection collection() const { return *snapshot(); }
  // Blocks until the latest change is on disk.
  void flush() { collection_.flush(); }

 private:
  std::shared_ptr<const URLFrecencyCollection> snapshot() const;

  platform::Shared<URLFrecencyCollection> collection_;
  // The value after its latest change, so that scoring every row of a menu does not copy the
  // collection once per row.
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const URLFrecencyCollection> snapshot_;
  platform::SharedSubscription subscription_;
};

// Frecency of menu items, by the absolute string of their URL. Both operations may be called
// from any thread.
struct FrecencyStoreClient {
  std::function<void(const std::string& url)> add =
      platform::unimplemented<void(const std::string&)>(unimplementedName("add"));
  std::function<double(const std::string& url)> score =
      platform::unimplemented<double(const std::string&)>(unimplementedName("score"), 0.0);

  static FrecencyStoreClient liveValue();
  static FrecencyStoreClient testValue() { return FrecencyStoreClient{}; }
  static FrecencyStoreClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "frecencyStore";

  // The client's type with its identifier type, as the application declares it.
  static std::string unimplementedName(std::string_view operation) {
    return "FrecencyStoreClient<URL>." + std::string(operation);
  }
};

}  // namespace QuorKit
