#include "Platform/Files/TreeWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Files/InotifyLoop.h"
#include "Platform/Logging/Logger.h"

namespace platform::files {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const Logger& watcherLogger() {
  static const Logger log(logs::fileEvents);
  return log;
}

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The flags that still mean something when events are reported per folder.
constexpr std::uint32_t kFolderLevelFlags =
    FileEventFlags::mustScanSubDirs | FileEventFlags::userDropped | FileEventFlags::kernelDropped |
    FileEventFlags::rootChanged | FileEventFlags::unmount;

std::uint32_t itemKind(const std::string& path, bool isDir) {
  if (isDir) return FileEventFlags::itemIsDir;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return FileEventFlags::itemIsSymlink;
  return FileEventFlags::itemIsFile;
}

bool isBelow(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool isAtOrBelow(std::string_view path, std::string_view folder) {
  return path == folder || isBelow(path, folder);
}

std::atomic<std::uint64_t> lastEventId{0};

}  // namespace

struct TreeWatcher::Impl {
  Options options;
  BatchHandler handler;
  InotifyLoop loop;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder path
  std::unordered_map<int, std::string> roots;    // the roots' watch descriptors
  std::vector<TreeEvent> pending;
  std::unordered_map<std::string, std::size_t> pendingIndex;
  std::optional<Clock::time_point> deadline;
  std::optional<Clock::time_point> lastDelivery;
  bool reportedWatchLimit = false;
  // Folders the system's limit of watches left without one, roots included, and when they are
  // tried again.
  std::set<std::string> unwatched;
  std::optional<Clock::time_point> retryAt;
  std::atomic<bool> stopped{false};

  Impl(Options o, BatchHandler h) : options(std::move(o)), handler(std::move(h)) {}

  // Leaves errno as the watch's failure set it.
  std::optional<int> addWatch(const std::string& folder, bool isRoot) {
    // A root may be given through a symbolic link, so its own watch follows links.
    const std::uint32_t mask = kFolderMask | (isRoot ? 0 : IN_DONT_FOLLOW);
    const int wd = options.addWatch ? options.addWatch(loop.descriptor(), folder.c_str(), mask)
                                    : ::inotify_add_watch(loop.descriptor(), folder.c_str(), mask);
    if (wd < 0) {
      const int error = errno;
      if (error == ENOSPC && unwatched.insert(folder).second) {
        if (!std::exchange(reportedWatchLimit, true)) {
          watcherLogger().error("inotify watch limit reached at " + folder +
                                " (fs.inotify.max_user_watches); changes below it are not seen "
                                "until watches are free again");
        }
        // The consumer learns that this folder's changes will be missed, and looks at it once.
        enqueue(folder, FileEventFlags::userDropped | FileEventFlags::mustScanSubDirs, folder);
        if (!retryAt) retryAt = Clock::now() + options.watchRetry;
      }
      errno = error;
      return std::nullopt;
    }
    unwatched.erase(folder);
    folders[wd] = folder;
    if (isRoot) roots[wd] = folder;
    return wd;
  }

  // Watches `folder` and every folder below it; none (errno set) when `folder` itself got no
  // watch. With `report`, everything found is reported as created: it may have appeared between
  // the folder's creation and its watch.
  std::optional<int> addTree(const std::string& folder, bool report, bool isRoot = false) {
    const auto wd = addWatch(folder, isRoot);
    if (!wd) return std::nullopt;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
      std::error_code statusError;
      const bool isDir = it->is_directory(statusError) && !it->is_symlink(statusError);
      const auto path = it->path().string();
      if (report) enqueue(path, FileEventFlags::itemCreated | itemKind(path, isDir), path);
      if (isDir) addWatch(path, false);
    }
    return wd;
  }

  // The folders the limit left without a watch, tried again in path order (a folder before what
  // is below it) until the limit refuses one. A folder that gets its watch is reported to be
  // looked at again, with what is below it.
  void retryUnwatched() {
    if (!retryAt || Clock::now() < *retryAt) return;
    retryAt.reset();
    for (const auto& folder : std::vector(unwatched.begin(), unwatched.end())) {
      if (!unwatched.contains(folder)) continue;  // watched with a folder above it
      const bool isRoot =
          std::find(options.roots.begin(), options.roots.end(), folder) != options.roots.end();
      if (addTree(folder, false, isRoot)) {
        enqueue(folder, FileEventFlags::mustScanSubDirs, folder);
        continue;
      }
      if (errno == ENOSPC) break;
      // Gone or changed below a root: its parent's events tell of it. A root waits for its watch.
      if (!isRoot) unwatched.erase(folder);
    }
    if (!unwatched.empty()) retryAt = Clock::now() + options.watchRetry;
  }

  std::optional<Clock::time_point> nextWake() const {
    if (deadline && retryAt) return std::min(*deadline, *retryAt);
    return deadline ? deadline : retryAt;
  }

  void removeTree(const std::string& folder) {
    std::erase_if(unwatched, [&](const std::string& path) { return isAtOrBelow(path, folder); });
    for (auto it = folders.begin(); it != folders.end();) {
      if (isAtOrBelow(it->second, folder)) {
        ::inotify_rm_watch(loop.descriptor(), it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void renameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : folders) {
      if (isAtOrBelow(path, from)) path = to + path.substr(from.size());
    }
    std::set<std::string> renamed;
    for (const auto& path : unwatched)
      renamed.insert(isAtOrBelow(path, from) ? to + path.substr(from.size()) : path);
    unwatched = std::move(renamed);
  }

  // `folder` is where the change happened, reported instead of `path` without file events.
  void enqueue(const std::string& path, std::uint32_t flags, const std::string& folder) {
    std::string reported = path;
    if (!options.fileEvents) {
      reported = folder;
      flags &= kFolderLevelFlags;
    }
    const auto now = Clock::now();
    if (pending.empty()) {
      const bool quiet = !lastDelivery || now - *lastDelivery >= options.latency;
      deadline = options.noDefer && quiet ? now : now + options.latency;
    }
    if (auto it = pendingIndex.find(reported); it != pendingIndex.end()) {
      pending[it->second].flags |= flags;
      return;
    }
    pendingIndex.emplace(reported, pending.size());
    pending.push_back(TreeEvent{reported, flags, 0});
  }

  void overflowed() {
    for (const auto& [wd, root] : roots) {
      enqueue(root, FileEventFlags::mustScanSubDirs | FileEventFlags::kernelDropped, root);
    }
    // Folders created while events were lost have no watch yet.
    for (const auto& [wd, root] : std::unordered_map(roots)) addTree(root, false, true);
  }

  void handle(const inotify_event& event,
              std::unordered_map<std::uint32_t, std::string>& movedOut) {
    if (event.mask & IN_Q_OVERFLOW) {
      overflowed();
      return;
    }
    auto folderIt = folders.find(event.wd);
    if (event.mask & IN_IGNORED) {
      if (folderIt != folders.end()) folders.erase(folderIt);
      return;
    }
    if (folderIt == folders.end()) return;  // a watch removed while its events were queued
    const std::string folder = folderIt->second;
    const bool isDir = event.mask & IN_ISDIR;
    if (event.mask & IN_UNMOUNT) {
      enqueue(folder, FileEventFlags::unmount, folder);
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      if (auto root = roots.find(event.wd); root != roots.end()) {
        std::uint32_t flags = FileEventFlags::itemIsDir |
                              ((event.mask & IN_DELETE_SELF) ? FileEventFlags::itemRemoved
                                                             : FileEventFlags::itemRenamed);
        if (options.watchRoot) flags |= FileEventFlags::rootChanged;
        enqueue(root->second, flags, root->second);
      }
      return;  // below a root, the parent's event names the item
    }
    if (event.len == 0) {
      if (event.mask & IN_ATTRIB)
        enqueue(folder, FileEventFlags::itemInodeMetaMod | FileEventFlags::itemIsDir, folder);
      return;
    }
    const std::string path = folder + "/" + event.name;
    if (event.mask & IN_CREATE) {
      enqueue(path, FileEventFlags::itemCreated | itemKind(path, isDir), folder);
      if (isDir) addTree(path, true);
    }
    if (event.mask & IN_DELETE)
      enqueue(path, FileEventFlags::itemRemoved | itemKind(path, isDir), folder);
    if (event.mask & IN_MOVED_FROM) {
      enqueue(path, FileEventFlags::itemRenamed | itemKind(path, isDir), folder);
      if (isDir) movedOut[event.cookie] = path;
    }
    if (event.mask & IN_MOVED_TO) {
      enqueue(path, FileEventFlags::itemRenamed | itemKind(path, isDir), folder);
      if (isDir) {
        if (auto from = movedOut.find(event.cookie); from != movedOut.end()) {
          renameTree(from->second, path);
          movedOut.erase(from);
        } else {
          addTree(path, false);  // moved in from outside the watched trees
        }
      }
    }
    if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      enqueue(path, FileEventFlags::itemModified | itemKind(path, isDir), folder);
    }
    if (event.mask & IN_ATTRIB)
      enqueue(path, FileEventFlags::itemInodeMetaMod | itemKind(path, isDir), folder);
  }

  void readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    // A rename's two halves arrive in one read; a folder whose half is missing left the trees.
    std::unordered_map<std::uint32_t, std::string> movedOut;
    for (;;) {
      const ssize_t length = ::read(loop.descriptor(), buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        // The kernel pads every record so that the next one stays aligned.
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event, movedOut);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    for (const auto& [cookie, path] : movedOut) removeTree(path);
  }

  std::optional<std::vector<TreeEvent>> takeDueBatch() {
    if (!deadline || Clock::now() < *deadline) return std::nullopt;
    auto batch = std::move(pending);
    pending.clear();
    pendingIndex.clear();
    deadline.reset();
    lastDelivery = Clock::now();
    for (auto& event : batch) event.id = nextEventId();
    return batch;
  }
};

TreeWatcher::TreeWatcher(Options options, BatchHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

std::shared_ptr<TreeWatcher> TreeWatcher::create(Options options, BatchHandler handler) {
  return std::shared_ptr<TreeWatcher>(new TreeWatcher(std::move(options), std::move(handler)));
}

TreeWatcher::~TreeWatcher() {
  stop();
}

std::uint64_t TreeWatcher::nextEventId() {
  return ++lastEventId;
}

bool TreeWatcher::start() {
  auto& impl = *impl_;
  if (impl.stopped.load()) return false;
  for (const auto& root : impl.options.roots) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
      watcherLogger().error("cannot watch " + root + ": not a folder");
      return false;
    }
  }
  for (const auto& root : impl.options.roots) {
    // A root past the limit of watches has been reported and waits for its watch.
    if (impl.addTree(root, false, true) || errno == ENOSPC) continue;
    watcherLogger().error("cannot watch " + root + ": " + std::strerror(errno));
    for (const auto& [id, path] : impl.folders) ::inotify_rm_watch(impl.loop.descriptor(), id);
    impl.folders.clear();
    impl.roots.clear();
    impl.unwatched.clear();
    impl.retryAt.reset();
    impl.pending.clear();
    impl.pendingIndex.clear();
    impl.deadline.reset();
    return false;
  }
  std::weak_ptr<TreeWatcher> weak = weak_from_this();
  impl.loop.start(
      [weak](bool readable) {
        auto self = weak.lock();
        if (!self || self->impl_->stopped.load()) return false;
        auto& impl = *self->impl_;
        if (readable) impl.readEvents();
        impl.retryUnwatched();
        if (auto batch = impl.takeDueBatch()) impl.handler(std::move(*batch));
        return !impl.stopped.load();
      },
      [weak]() -> std::optional<InotifyLoop::TimePoint> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return self->impl_->nextWake();
      });
  return true;
}

void TreeWatcher::stop() {
  impl_->stopped.store(true);
  impl_->loop.stop();
}

}  // namespace platform::files
