/*
 * Decides where the frecency data lives and gives the process one collection of it. The path is
 * built from the data folder and the bundle identifier, with the data folder itself as the
 * fallback. Changes are made under the lock of the shared value, whose subscription then replaces
 * an immutable snapshot. Scoring reads only that snapshot, so it does not wait for the lock of the
 * shared value.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"

#include "QuorKit/Dependencies/BundleClient.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"

#include <cstdlib>
#include <system_error>

namespace QuorKit {
namespace {

namespace fs = std::filesystem;

// The store's two location messages go to the default log, without subsystem or category.
const platform::Logger& defaultLog() {
  static const platform::Logger logger(platform::logs::application);
  return logger;
}

fs::path dataHome() {
  // A relative value is ignored, as the XDG base directory specification asks; an empty one is not
  // absolute either and falls through to HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "share";
}

}  // namespace

FrecencyLocation FrecencyLocation::live() {
  return FrecencyLocation{
      .applicationSupportDirectory = dataHome,
      .mainBundleIdentifier =
          [] {
            // The client is looked up when the location is used, not when live() builds it.
            const auto bundles = platform::dependency<BundleClient>();
            return bundles.bundleIdentifier(bundles.main());
          },
      .createDirectory = [](const fs::path& folder) -> std::optional<std::string> {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return error.message();
        // A path that exists but is not a folder has to count as a failure, so that frecencyURL
        // falls back. is_directory also gives false when the query itself fails.
        if (!fs::is_directory(folder, error)) return "not a folder: " + folder.string();
        return std::nullopt;
      },
  };
}

fs::path frecencyURL(const FrecencyLocation& location) {
  fs::path base = location.applicationSupportDirectory();
  const std::optional<std::string> identifier = location.mainBundleIdentifier();
  // The identifier becomes a path component: "..", "/" or an empty name would leave the folder.
  if (identifier && isSafeBundleIdentifier(*identifier)) {
    const fs::path folder = base / *identifier;
    if (const auto error = location.createDirectory(folder)) {
      defaultLog().notice("Failed to create the application support directory, error: " + *error);
    } else {
      // The folder becomes the base only once it is known to exist; after a failure the file goes
      // directly into the data folder.
      base = folder;
    }
  } else {
    defaultLog().notice("Failed to get self bundle identifier");
  }
  return base / "recents.json";
}

// Working out the path already creates the folder, so this constructor touches the disk even
// before anything is recorded.
FrecencyStore::FrecencyStore() : FrecencyStore(frecencyURL(FrecencyLocation::live())) {}

FrecencyStore::FrecencyStore(const fs::path& file)
    : collection_(platform::FileStorageKey<URLFrecencyCollection, FrecencyFileCodec>{
          file, URLFrecencyCollection{}}) {
  // Under the value's lock, so that no change falls between the first snapshot and the
  // subscription.
  collection_.withLock([&](URLFrecencyCollection& current) {
    snapshot_ = std::make_shared<const URLFrecencyCollection>(current);
    // The callback uses snapshotMutex_ and snapshot_. subscription_ is declared after both and is
    // therefore destroyed before them; keep that order.
    subscription_ = collection_.subscribe([this](const URLFrecencyCollection& changed) {
      // The collection is copied before the mutex is taken, so readers do not wait for the
      // copying.
      auto fresh = std::make_shared<const URLFrecencyCollection>(changed);
      std::lock_guard lock(snapshotMutex_);
      snapshot_ = std::move(fresh);
    });
  });
}

std::shared_ptr<const URLFrecencyCollection> FrecencyStore::snapshot() const {
  // The mutex guards only the pointer. The returned copy keeps its version of the collection alive
  // even if a change replaces snapshot_ meanwhile, so score() can work on it without a lock.
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

void FrecencyStore::add(const std::string& url, FrecencyDate date) {
  if (!isValidURLString(url)) {
    defaultLog().notice("Not recording a visit of an item without a valid URL: " + url);
    return;
  }
  collection_.withLock([&](URLFrecencyCollection& collection) { collection.add(url, date); });
}

double FrecencyStore::score(const std::string& url) const {
  return snapshot()->score(url);
}

FrecencyStoreClient FrecencyStoreClient::liveValue() {
  // One store for the life of the process; the registry builds the live value once.
  auto store = std::make_shared<FrecencyStore>();
  // Both functions hold the store, which lives until the last copy of either is gone.
  return FrecencyStoreClient{
      .add = [store](const std::string& url) { store->add(url, FrecencyDate::now()); },
      .score = [store](const std::string& url) { return store->score(url); },
  };
}

}  // namespace QuorKit
