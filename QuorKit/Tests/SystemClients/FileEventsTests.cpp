#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Files/TreeWatcher.h"
#include "QuorKit/Dependencies/DispatchSourceFileSystemObjectClient.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"
#include "QuorKit/Dependencies/FileDescriptorClient.h"
#include "TempFolder.h"
#include "TestSupport/WaitUntil.h"

namespace QuorKit {
namespace {

using testing::TempFolder;
using namespace std::chrono_literals;
using flags = FSEventStreamEventFlags;

constexpr double kLatency = 0.3;

// The flags reported for `path` in `batch`, or none when it is not there.
std::optional<std::uint32_t> flagsOf(const std::vector<FSEventStreamEvent>& batch,
                                     const std::filesystem::path& path) {
  for (const auto& event : batch) {
    if (event.path == path.string()) return event.flags;
  }
  return std::nullopt;
}

class Batches {
 public:
  FSEventStreamCallback callback() {
    return [this](std::vector<FSEventStreamEvent> batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back({std::chrono::steady_clock::now(), std::move(batch)});
      arrived_.notify_all();
    };
  }
  // Waits for at least `count` batches; gives all that arrived.
  std::vector<std::vector<FSEventStreamEvent>> waitFor(std::size_t count,
                                                       std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return batches_.size() >= count; });
    std::vector<std::vector<FSEventStreamEvent>> out;
    for (const auto& batch : batches_) out.push_back(batch.events);
    return out;
  }
  // The flags of `path` in the first batch from `from` on that reports it, waiting for it; moves
  // `from` past that batch. A busy machine may split the events of one change over two batches.
  std::optional<std::uint32_t> waitForPath(const std::filesystem::path& path, std::size_t& from,
                                           std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    std::optional<std::uint32_t> found;
    arrived_.wait_for(lock, limit, [&] {
      for (; from < batches_.size(); ++from) {
        if ((found = flagsOf(batches_[from].events, path))) {
          ++from;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::chrono::steady_clock::time_point arrival(std::size_t index) {
    std::lock_guard lock(mutex_);
    return batches_.at(index).at;
  }

 private:
  struct Batch {
    std::chrono::steady_clock::time_point at;
    std::vector<FSEventStreamEvent> events;
  };
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Batch> batches_;
};

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class FileEvents : public ::testing::Test {
 protected:
  FSEventStreamRef start(std::uint32_t creationFlags, double latency = kLatency) {
    auto stream = client_.create(batches_.callback(), {folder_.path().string()},
                                 kFSEventStreamEventIdSinceNow, latency, creationFlags);
    EXPECT_TRUE(stream);
    if (stream) {
      EXPECT_TRUE(client_.start(stream));
    }
    return stream;
  }

  const FSEventStreamClient client_ = FSEventStreamClient::liveValue();
  TempFolder folder_;
  Batches batches_;
};

TEST_F(FileEvents, FoldersCreatedLaterAreWatchedToo) {
  auto stream = start(FSEventStreamCreateFlags::fileEvents);
  std::size_t seen = 0;
  std::filesystem::create_directories(folder_ / "com.example.app/sub");
  EXPECT_EQ(batches_.waitForPath(folder_ / "com.example.app", seen),
            flags::itemCreated | flags::itemIsDir);

  // A file deep in the new tree, and one in a folder renamed after its watch was made.
  folder_.write("com.example.app/sub/run.sh", "#!/bin/sh\n");
  EXPECT_TRUE(batches_.waitForPath(folder_ / "com.example.app/sub/run.sh", seen).value_or(0) &
              flags::itemCreated);

  std::filesystem::rename(folder_ / "com.example.app", folder_ / "org.example.other");
  EXPECT_TRUE(batches_.waitForPath(folder_ / "org.example.other", seen).has_value());
  folder_.write("org.example.other/sub/late.sh", "");
  EXPECT_TRUE(batches_.waitForPath(folder_ / "org.example.other/sub/late.sh", seen).has_value());

  std::filesystem::remove_all(folder_ / "org.example.other");
  EXPECT_EQ(batches_.waitForPath(folder_ / "org.example.other", seen),
            flags::itemRemoved | flags::itemIsDir);
  client_.stop(stream);
}

TEST_F(FileEvents, ABurstIsOneBatchAfterTheLatency) {
  // A long latency, so that a slow disk still writes the whole burst within it.
  constexpr double kBurstLatency = 1.0;
  auto stream = start(FSEventStreamCreateFlags::fileEvents, kBurstLatency);
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) folder_.write("burst-" + std::to_string(i), "x");
  folder_.write("burst-0", "written again");
  auto batches = batches_.waitFor(1);
  // No second batch follows within half a latency more: held.
  const auto halfALatencyMore = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(kBurstLatency * 1.5));
  EXPECT_TRUE(
      testsupport::holdsFor([&] { return batches_.waitFor(0).size() <= 1; }, halfALatencyMore));
  batches = batches_.waitFor(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 50u);  // one event per path, flags merged
  EXPECT_EQ(flagsOf(batches[0], folder_ / "burst-0").value_or(0) &
                (flags::itemCreated | flags::itemModified | flags::itemIsFile),
            flags::itemCreated | flags::itemModified | flags::itemIsFile);
  EXPECT_GE(batches_.arrival(0) - begin, std::chrono::duration<double>(kBurstLatency * 0.9));
  for (std::size_t i = 1; i < batches[0].size(); ++i)
    EXPECT_GT(batches[0][i].id, batches[0][i - 1].id);
  client_.stop(stream);
}

TEST_F(FileEvents, WithoutFileEventsTheChangedFolderIsReported) {
  std::filesystem::create_directories(folder_ / "a/b");
  auto stream = start(FSEventStreamCreateFlags::none);
  folder_.write("a/b/one", "");
  folder_.write("a/b/two", "");
  folder_.write("top", "");
  auto batches = batches_.waitFor(1);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][0].path, (folder_ / "a/b").string());
  EXPECT_EQ(batches[0][0].flags, flags::none);
  EXPECT_EQ(batches[0][1].path, folder_.path().string());
  client_.stop(stream);
}

TEST_F(FileEvents, StoppingReleasesTheWatchAndTheCallback) {
  const int before = openDescriptors();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    auto stream =
        client_.create([token](std::vector<FSEventStreamEvent>) {}, {folder_.path().string()},
                       kFSEventStreamEventIdSinceNow, 0.05, FSEventStreamCreateFlags::none);
    token.reset();
    ASSERT_TRUE(client_.start(stream));
    EXPECT_GT(openDescriptors(), before);
    client_.stop(stream);
    // Stopped: the inotify instance is closed and the callback (with what it holds) is gone,
    // while the reference itself is still held.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(watch.expired());
  }
}

TEST_F(FileEvents, CreationAndStartFailures) {
  EXPECT_EQ(client_.create({}, {folder_.path().string()}, 42, kLatency, 0), nullptr);
  EXPECT_EQ(client_.create({}, {folder_.path().string()}, kFSEventStreamEventIdSinceNow, -1, 0),
            nullptr);
  auto missing =
      client_.create({}, {(folder_ / "missing").string()}, kFSEventStreamEventIdSinceNow, 1, 0);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(client_.start(missing));
}

TEST_F(FileEvents, StopFromInsideTheCallbackEndsDelivery) {
  FSEventStreamRef stream;
  std::atomic<int> calls{0};
  stream = client_.create(
      [&](std::vector<FSEventStreamEvent>) {
        ++calls;
        client_.stop(stream);
      },
      {folder_.path().string()}, kFSEventStreamEventIdSinceNow, 0.02,
      FSEventStreamCreateFlags::fileEvents);
  ASSERT_TRUE(client_.start(stream));
  folder_.write("one", "");
  ASSERT_TRUE(testsupport::waitUntil([&] { return calls != 0; }, 10s));
  folder_.write("two", "");
  EXPECT_TRUE(testsupport::holdsFor([&] { return calls == 1; }, 100ms));
  stream.reset();
}

TEST_F(FileEvents, AKernelQueueOverflowAsksForARescan) {
  // The first callback holds the watcher's thread while the kernel queue overflows.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::vector<FSEventStreamEvent>> seen;
  auto stream = client_.create(
      [&](std::vector<FSEventStreamEvent> batch) {
        std::unique_lock lock(mutex);
        seen.push_back(std::move(batch));
        released.wait(lock, [&] { return release; });
      },
      {folder_.path().string()}, kFSEventStreamEventIdSinceNow, 0.01,
      FSEventStreamCreateFlags::fileEvents);
  ASSERT_TRUE(client_.start(stream));
  folder_.write("first", "");
  testsupport::waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
      },
      10s);
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  // Changes of two files alternate, so the kernel cannot fold them into one queued event.
  const auto a = folder_.write("a", "");
  const auto b = folder_.write("b", "");
  for (int i = 0; i <= limit; ++i) ::chmod((i % 2 ? a : b).c_str(), i % 4 < 2 ? 0600 : 0644);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  const bool rescan = testsupport::waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return std::any_of(seen.begin(), seen.end(), [&](const auto& batch) {
          return flagsOf(batch, folder_.path()) == (flags::mustScanSubDirs | flags::kernelDropped);
        });
      },
      10s);
  EXPECT_TRUE(rescan);
  client_.stop(stream);
}

// A limit of watches of the test's own in front of the system's, so that the limit is met on any
// machine: a folder past `limit` is refused as the system refuses it (ENOSPC) until it is raised.
class WatchLimit {
 public:
  explicit WatchLimit(std::size_t limit) : limit_(limit) {}
  void raise(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  std::function<int(int, const char*, std::uint32_t)> addWatch() {
    return [this](int fd, const char* path, std::uint32_t mask) {
      std::lock_guard lock(mutex_);
      // A folder watched already is given its watch again, at no cost, as the system does.
      if (!watched_.contains(path) && watched_.size() >= limit_) {
        errno = ENOSPC;
        return -1;
      }
      const int wd = ::inotify_add_watch(fd, path, mask);
      if (wd >= 0) watched_.insert(path);
      return wd;
    };
  }

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::set<std::string> watched_;
};

using PathFlags = std::set<std::pair<std::string, std::uint32_t>>;
PathFlags pathFlags(const std::vector<FSEventStreamEvent>& batch) {
  PathFlags out;
  for (const auto& event : batch) out.emplace(event.path, event.flags);
  return out;
}

// Each folder the limit leaves without a watch, the root included, is reported once, as changes
// lost (userDropped) and to be looked at (mustScanSubDirs). Once watches are free it gets its
// watch (with what is below it), is reported to be looked at again, and its changes are seen.
TEST_F(FileEvents, FoldersPastTheWatchLimitAreReportedOnceAndWatchedOnceWatchesAreFree) {
  std::filesystem::create_directories(folder_ / "a/deep");
  std::filesystem::create_directories(folder_ / "b");
  const std::string root = folder_.path().string();
  const std::string a = (folder_ / "a").string(), deep = (folder_ / "a/deep").string(),
                    b = (folder_ / "b").string();
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::string> unwatched;  // reported at the start
    std::vector<std::string> recovered;  // reported once watches are free
  };
  const Case cases[] = {
      {"the root", 0, {root}, {root}},
      {"every folder below the root", 1, {a, deep, b}, {a, b}},
  };
  constexpr auto kLost = flags::userDropped | flags::mustScanSubDirs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Batches batches;
    WatchLimit limit(c.limit);
    auto watcher = platform::files::TreeWatcher::create({.roots = {root},
                                                         .latency = 20ms,
                                                         .fileEvents = true,
                                                         .watchRetry = 50ms,
                                                         .addWatch = limit.addWatch()},
                                                        batches.callback());
    ASSERT_TRUE(watcher->start()) << "a root past the limit is no failure to start";
    PathFlags lost;
    for (const auto& path : c.unwatched) lost.emplace(path, kLost);
    auto seen = batches.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(pathFlags(seen[0]), lost);
    EXPECT_TRUE(testsupport::holdsFor([&] { return batches.waitFor(0).size() == 1; }, 300ms))
        << "reported again while the limit still refuses it";

    limit.raise(100);
    seen = batches.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    PathFlags again;
    for (const auto& path : c.recovered) again.emplace(path, flags::mustScanSubDirs);
    EXPECT_EQ(pathFlags(seen[1]), again);
    std::size_t from = 2;
    folder_.write("a/deep/late.sh", "");
    EXPECT_TRUE(batches.waitForPath(folder_ / "a/deep/late.sh", from).value_or(0) &
                flags::itemCreated);
    watcher->stop();
    std::filesystem::remove(folder_ / "a/deep/late.sh");
  }
}

// In a user namespace of its own, where the system's limit of inotify watches can be set without
// touching the rest of the machine; the body may set it again. Exit statuses: 0 as expected,
// kNoNamespace or kNoLimit when the system allows no user namespace or no limit of its own there,
// anything else a failure of the body.
constexpr int kNoNamespace = 77;
constexpr int kNoLimit = 78;
bool setWatchLimit(int limit) {
  std::ofstream limitFile("/proc/sys/user/max_inotify_watches");
  return static_cast<bool>(limitFile << limit << std::flush);
}
int inUserNamespaceWithWatchLimit(int limit, const std::function<int()>& body) {
  const uid_t uid = ::getuid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The namespace's root may set its limits: the test's user becomes it.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(kNoNamespace);
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1\n";
    if (!setWatchLimit(limit)) ::_exit(kNoLimit);
    ::_exit(body());
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
// Why the system's own limit was not tried, for the skip to say; the test's own limit above runs
// everywhere.
std::optional<std::string> notTried(int status) {
  if (status == kNoNamespace)
    return "unshare(CLONE_NEWUSER) is refused here (user namespaces are off): the system's own "
           "watch limit is not tried";
  if (status == kNoLimit)
    return "a user namespace here cannot set its own max_inotify_watches: the system's own watch "
           "limit is not tried";
  return std::nullopt;
}

// The system's own limit, as the streams meet it: a tree with more folders than the process may
// watch has each folder left without a watch reported once.
TEST_F(FileEvents, FoldersPastTheSystemsWatchLimitAreReportedOnce) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const auto& name : names) std::filesystem::create_directories(folder_ / name);
  // The root and two folders get the three watches.
  const int status = inUserNamespaceWithWatchLimit(3, [&] {
    auto stream = start(FSEventStreamCreateFlags::fileEvents);
    const auto batches = batches_.waitFor(1);
    client_.stop(stream);
    if (batches.empty()) return 1;
    int reported = 0;
    for (const auto& event : batches[0]) {
      const bool folder = std::any_of(names.begin(), names.end(), [&](const auto& name) {
        return event.path == folder_ / name;
      });
      if (!folder || event.flags != (flags::userDropped | flags::mustScanSubDirs)) return 2;
      ++reported;
    }
    return reported == 3 ? 0 : 3;
  });
  if (const auto reason = notTried(status)) GTEST_SKIP() << *reason;
  EXPECT_EQ(status, 0) << "1: nothing reported, 2: another event, 3: not each unwatched folder";
}

// The root past the system's own limit: the stream starts, says so, and once the limit lets it
// (raised here, as when other programs let watches go) a script added meanwhile is asked to be
// looked for and what follows is seen.
TEST_F(FileEvents, ARootPastTheSystemsWatchLimitIsWatchedOnceWatchesAreFree) {
  const int status = inUserNamespaceWithWatchLimit(0, [&] {
    auto stream =
        client_.create(batches_.callback(), {folder_.path().string()},
                       kFSEventStreamEventIdSinceNow, 0.05, FSEventStreamCreateFlags::fileEvents);
    if (!stream || !client_.start(stream)) return 1;
    std::size_t seen = 0;
    if (batches_.waitForPath(folder_.path(), seen) != (flags::userDropped | flags::mustScanSubDirs))
      return 2;
    folder_.write("late.sh", "");
    if (!setWatchLimit(10)) return 3;
    if (batches_.waitForPath(folder_.path(), seen, 20s) != flags::mustScanSubDirs) return 4;
    folder_.write("later.sh", "");
    const auto later = batches_.waitForPath(folder_ / "later.sh", seen);
    client_.stop(stream);
    return later.value_or(0) & flags::itemCreated ? 0 : 5;
  });
  if (const auto reason = notTried(status)) GTEST_SKIP() << *reason;
  EXPECT_EQ(status, 0) << "1: no start, 2: not said, 3: no new limit, 4: never watched, 5: "
                          "a change after its watch not seen";
}

class ObjectSources : public ::testing::Test {
 protected:
  const FileDescriptorClient descriptors_ = FileDescriptorClient::liveValue();
  const DispatchSourceFileSystemObjectClient sources_ =
      DispatchSourceFileSystemObjectClient::liveValue();
  TempFolder folder_;
};

TEST_F(ObjectSources, WritesArriveAndCancelWaitsBeforeTheDescriptorCloses) {
  const auto file = folder_.write("watched", "");
  const auto fd = descriptors_.open(file, AccessMode::readOnly, {OpenOptions::eventOnly});
  auto source = sources_.make(
      fd, {FileSystemEvent::write | FileSystemEvent::extend | FileSystemEvent::rename}, nullptr);
  std::mutex mutex;
  std::condition_variable fired;
  std::uint32_t seen = 0;
  sources_.setEventHandler(source, [&] {
    std::lock_guard lock(mutex);
    seen |= sources_.data(source).rawValue;
    fired.notify_all();
  });
  sources_.resume(source);
  folder_.write("watched", "more bytes");
  {
    std::unique_lock lock(mutex);
    fired.wait_for(lock, 5s, [&] { return (seen & FileSystemEvent::extend) != 0; });
    EXPECT_EQ(seen & (FileSystemEvent::write | FileSystemEvent::extend),
              FileSystemEvent::write | FileSystemEvent::extend);
  }
  std::filesystem::rename(file, folder_ / "moved");
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(fired.wait_for(lock, 5s, [&] { return (seen & FileSystemEvent::rename) != 0; }));
  }
  sources_.cancel(source);
  EXPECT_EQ(sources_.handle(source), fd);
  descriptors_.close(sources_.handle(source));
  const auto after = seen;
  folder_.write("moved", "even more bytes");
  EXPECT_TRUE(testsupport::holdsFor(
      [&] {
        std::lock_guard lock(mutex);
        return seen == after;
      },
      100ms));
}

TEST_F(ObjectSources, OpenErrorsAreErrnoValues) {
  try {
    descriptors_.open(folder_ / "missing", AccessMode::readOnly, {OpenOptions::eventOnly});
    ADD_FAILURE() << "opened a missing file";
  } catch (const Errno& error) {
    EXPECT_EQ(error.rawValue(), ENOENT);
  }
  EXPECT_THROW(descriptors_.open(folder_.path(), AccessMode::readOnly, {0x40000000}), Errno);
  EXPECT_THROW(descriptors_.close(-1), Errno);
}

}  // namespace
}  // namespace QuorKit
