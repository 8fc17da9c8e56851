/*
 * Finds standard folders, creates and lists folders, and walks folder trees for the file manager
 * client. Folder lookups go through userFolder, which picks an XDG folder or asks Qt. Single
 * listings and the tree walk share listFolder, so both have the same order and the same treatment
 * of hidden files. Helpers report failures by throwing std::system_error; the tree walk catches
 * those from listings and passes them to its error handler instead.
 */
#include "QuorKit/Dependencies/FileManagerClient.h"

#include <sys/stat.h>

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>

#include "Platform/Files/XdgFolders.h"

namespace QuorKit {

namespace fs = std::filesystem;
namespace xdg = platform::files;

namespace {

[[noreturn]] void fail(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

// Qt answers with an empty string when it cannot determine the location, which becomes none here
// rather than an empty path.
std::optional<URL> userDirectoryPath(QStandardPaths::StandardLocation location) {
  const auto path = QStandardPaths::writableLocation(location);
  if (path.isEmpty()) return std::nullopt;
  return URL(path.toStdString());
}

// The user domain's folder for `directory`, or none where this system has no such folder.
std::optional<URL> userFolder(SearchPathDirectory directory) {
  switch (directory) {
    case SearchPathDirectory::applicationSupportDirectory:
      return xdg::dataHome();
    case SearchPathDirectory::applicationScriptsDirectory:
      return xdg::applicationScriptsDirectory();
    case SearchPathDirectory::cachesDirectory:
      return xdg::cacheHome();
    case SearchPathDirectory::userDirectory:
      // The folder that holds the home folders: for /home/user this is /home.
      return xdg::homeDirectory().parent_path();
    case SearchPathDirectory::documentDirectory:
      return userDirectoryPath(QStandardPaths::DocumentsLocation);
    case SearchPathDirectory::desktopDirectory:
      return userDirectoryPath(QStandardPaths::DesktopLocation);
    case SearchPathDirectory::downloadsDirectory:
      return userDirectoryPath(QStandardPaths::DownloadLocation);
    case SearchPathDirectory::moviesDirectory:
      return userDirectoryPath(QStandardPaths::MoviesLocation);
    case SearchPathDirectory::musicDirectory:
      return userDirectoryPath(QStandardPaths::MusicLocation);
    case SearchPathDirectory::picturesDirectory:
      return userDirectoryPath(QStandardPaths::PicturesLocation);
    case SearchPathDirectory::libraryDirectory:
      // No folder plays this part on Linux; callers ask for the XDG folders they mean.
      return std::nullopt;
  }
  return std::nullopt;
}

// With intermediates, a folder that already exists counts as success; without them, mkdir fails
// with EEXIST. Permissions are applied last, and only to the folder itself, not to parents made on
// the way.
void createFolder(const URL& folder, bool withIntermediates,
                  const FileManagerClient::Attributes& attributes) {
  std::error_code error;
  if (withIntermediates) {
    fs::create_directories(folder, error);
    if (error) fail(error.value(), "create folder " + folder.string());
    // A path that exists but is not a folder must not pass for success.
    if (!fs::is_directory(folder, error)) fail(EEXIST, "create folder " + folder.string());
  } else if (::mkdir(folder.c_str(), 0777) != 0) {
    fail(errno, "create folder " + folder.string());
  }
  if (!attributes) return;
  if (auto it = attributes->find(kFilePosixPermissions); it != attributes->end()) {
    // The value must be stored as exactly int. The cast gives null for any other type, even an
    // unsigned integer, and that ends in EINVAL.
    const auto* mode = std::any_cast<int>(&it->second);
    if (!mode) fail(EINVAL, "create folder " + folder.string() + ": permissions are not an int");
    // The process's umask trims the mode given to mkdir but not this one, so 0700 or 0777 is set
    // as asked. A folder that existed before is changed too.
    if (::chmod(folder.c_str(), static_cast<mode_t>(*mode)) != 0) {
      fail(errno, "set permissions of " + folder.string());
    }
  }
}

bool isHidden(const fs::path& path) {
  const auto name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

std::vector<URL> listFolder(const URL& folder, DirectoryEnumerationOptions options) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) fail(error.value(), "list folder " + folder.string());
  std::vector<URL> entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) fail(error.value(), "list folder " + folder.string());
    if ((options.rawValue & DirectoryEnumerationOptions::skipsHiddenFiles) &&
        isHidden(it->path())) {
      continue;
    }
    entries.push_back(it->path());
  }
  // The directory iterator promises no order. Sorting compares bytes, so "B" comes before "a".
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Walks the tree with a stack of levels instead of recursion, so it can pause after each entry. A
// returned folder is only noted in descendInto_ and is listed on the next call, which gives the
// caller time to skip it. For a folder "a" holding "x", followed by a file "b", the walk returns
// a, x, b at levels 1, 2, 1.
class TreeEnumerator final : public DirectoryEnumerator {
 public:
  TreeEnumerator(URL root, DirectoryEnumerationOptions options, ErrorHandler onError)
      : options_(options), onError_(std::move(onError)) {
    // The root is read here already, so the error handler may be called before the constructor
    // returns.
    levels_.push_back(Level{list(root), 0});
  }

  std::optional<URL> nextObject() override {
    while (!levels_.empty() && !stopped_) {
      // An empty or unreadable folder still gets a level; the next round finds it used up and pops
      // it.
      if (descendInto_) {
        auto folder = std::move(*descendInto_);
        descendInto_.reset();
        levels_.push_back(Level{list(folder), 0});
        continue;
      }
      auto& level = levels_.back();
      if (level.next == level.entries.size()) {
        levels_.pop_back();
        continue;
      }
      URL entry = level.entries[level.next++];
      // The stack depth at the moment of return, kept because the stack may have changed by the
      // time of a later call.
      currentLevel_ = static_cast<int>(levels_.size());
      std::error_code error;
      // Does not follow links, so a link to a parent folder cannot send the walk round in circles.
      // If the status cannot be read, the entry is still returned but not entered.
      const auto status = fs::symlink_status(entry, error);
      if (fs::is_directory(status) &&
          !(options_.rawValue & DirectoryEnumerationOptions::skipsSubdirectoryDescendants)) {
        descendInto_ = entry;
      }
      return entry;
    }
    return std::nullopt;
  }

  std::vector<URL> allObjects() override {
    std::vector<URL> out;
    while (auto entry = nextObject()) out.push_back(std::move(*entry));
    return out;
  }

  // Works only until the next nextObject(), which lists the noted folder. After a plain file there
  // is nothing to forget.
  void skipDescendants() override { descendInto_.reset(); }
  int level() const override { return currentLevel_; }

 private:
  struct Level {
    std::vector<URL> entries;
    std::size_t next;
  };

  std::vector<URL> list(const URL& folder) {
    try {
      return listFolder(folder, options_);
    } catch (const std::system_error& error) {
      // A false answer ends the whole walk, even with entries left on outer levels. Otherwise the
      // folder counts as empty.
      if (onError_ && !onError_(folder, error.code())) stopped_ = true;
      return {};
    }
  }

  DirectoryEnumerationOptions options_;
  ErrorHandler onError_;
  std::vector<Level> levels_;
  std::optional<URL> descendInto_;
  int currentLevel_ = 0;
  bool stopped_ = false;
};

}  // namespace

FileManagerClient FileManagerClient::liveValue() {
  FileManagerClient client;
  client.url = [](SearchPathDirectory directory, SearchPathDomainMask domain, std::optional<URL>,
                  bool create) -> URL {
    const auto name = std::to_string(static_cast<std::uint32_t>(directory));
    // The mask must be exactly the user domain, since one folder is returned. urls below only
    // tests the bit: mask 3 (user and local) throws here but yields the user folder there.
    if (domain.rawValue != SearchPathDomainMask::userDomainMask) {
      fail(ENOTSUP, "folder " + name + " in domain " + std::to_string(domain.rawValue) +
                        ": only the user domain has folders");
    }
    auto folder = userFolder(directory);
    if (!folder) fail(ENOTSUP, "folder " + name + " has no Linux equivalent");
    if (create) createFolder(*folder, true, std::nullopt);
    return *folder;
  };
  client.urls = [](SearchPathDirectory directory, SearchPathDomainMask domain) {
    std::vector<URL> out;
    if (domain.rawValue & SearchPathDomainMask::userDomainMask) {
      if (auto folder = userFolder(directory)) out.push_back(*folder);
    }
    return out;
  };
  client.contentsOfDirectory = [](URL folder, Keys, DirectoryEnumerationOptions options) {
    return listFolder(folder, options);
  };
  client.enumerator =
      [](URL folder, Keys, DirectoryEnumerationOptions options,
         DirectoryEnumerator::ErrorHandler onError) -> std::optional<DirectoryEnumeratorPtr> {
    std::error_code error;
    // Follows links, so the root itself may be a link to a folder. A root that exists but cannot
    // be listed still gives an enumerator, and its error goes to onError.
    if (!fs::is_directory(folder, error)) return std::nullopt;
    return std::make_shared<TreeEnumerator>(std::move(folder), options, std::move(onError));
  };
  client.createDirectory = [](URL folder, bool withIntermediates, Attributes attributes) {
    createFolder(folder, withIntermediates, attributes);
  };
  client.fileExists = [](std::string path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
  };
  client.displayName = [](std::string path) {
    const fs::path p(path);
    // "/a/b.txt" gives "b.txt". "/" has no file name and comes back unchanged, as does an empty
    // path. "/a/b/" ends in an empty file name, so the name is taken from its parent path "/a/b",
    // giving "b".
    if (p.has_filename()) return p.filename().string();
    if (p == p.root_path()) return path;
    return p.parent_path().filename().string();
  };
  client.homeDirectoryForCurrentUser = [] { return URL(xdg::homeDirectory()); };
  return client;
}

}  // namespace QuorKit
