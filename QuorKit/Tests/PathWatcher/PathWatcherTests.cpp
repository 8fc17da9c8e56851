/*
 * Checks the two kinds of path watch: the recursive one, which delivers batches of events, and the
 * single one, which delivers event sets from a file descriptor. Some tests run live clients on the
 * real file system; others install scripted clients with withDependencies, fire callbacks by hand
 * and count starts, stops, cancels and closes. A watch lives as long as its stream, so many checks
 * depend on when the stream is destroyed. Reading goes through a coroutine run to its end by
 * blockingWait.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"
#include "QuorKit/Dependencies/FileDescriptorClient.h"
#include "QuorKit/Features/PathWatcher/PathWatcher.h"

namespace {

using namespace QuorKit;
using Batches = PathWatcherClient::EventBatches;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pathwatcher-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Reads batches until one names `wanted` (or the stream ends); the error text if it failed.
struct ReadResult {
  std::vector<PathWatcherEvent> events;
  std::string error;
};
template <class Stream, class Stop>
ReadResult readUntil(Stream& stream, Stop stop) {
  // The lambda captures nothing and takes the stream and predicate as parameters, because a
  // coroutine copies its parameters into its frame but not its captures. The call returns when the
  // predicate holds, the stream ends or it throws; a stream that stays open without a match keeps
  // it waiting.
  return platform::blockingWait([](Stream* s, Stop done) -> platform::Task<ReadResult> {
    ReadResult r;
    try {
      while (auto batch = co_await s->next()) {
        // Other stream types carry no PathWatcherEvent, so for them `events` stays empty and just
        // the end or the error can be checked.
        if constexpr (std::is_same_v<Stream, Batches>) {
          r.events.insert(r.events.end(), batch->begin(), batch->end());
        }
        // The predicate runs after a whole batch is appended, so the result may hold events that
        // came after the wanted one.
        if (done(r)) break;
      }
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    co_return r;
  }(&stream, stop));
}

// Without fileEvents a batch names the folder that changed; with it, the item itself.
TEST(PathWatcherLive, ARecursiveWatchReportsAFileCreatedThreeFoldersDown) {
  for (bool perFile : {false, true}) {
    TempDir dir;
    const auto folder = dir.path / "a" / "b" / "c";
    fs::create_directories(folder);
    std::optional<PathWatcherFlag> flags;
    if (perFile) flags = PathWatcherFlag{PathWatcherFlag::fileEvents};
    // The client is installed just while the stream is being made. Reading and teardown happen
    // after this scope, so the stream must hold on to what it needs.
    auto stream = platform::withDependencies(
        [](platform::DependencyValues& v) {
          v.set<FSEventStreamClient>(FSEventStreamClient::liveValue());
        },
        [&] {
          return PathWatcherClient::liveValue().watchPathsRecursively({dir.path.string()}, 0.05,
                                                                      nullptr, std::nullopt, flags);
        });
    // The folders exist before the watch and the file is written after it starts, so the event
    // must come from the new file deep in the tree.
    const auto file = folder / "script.sh";
    std::ofstream(file) << "#!/bin/sh\n";
    auto wanted = [&](const PathWatcherEvent& e) {
      // Both spellings of the folder are accepted because fs::path treats "c" and "c/" as
      // different; `folder / ""` builds the one with the trailing slash.
      return perFile
                 ? e.path == file.string() && e.flag.contains(PathWatcherEvent::Flag::itemCreated)
                 : fs::path(e.path) == folder || fs::path(e.path) == folder / "";
    };
    auto result = readUntil(stream, [&](const ReadResult& r) {
      return std::any_of(r.events.begin(), r.events.end(), wanted);
    });
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_TRUE(std::any_of(result.events.begin(), result.events.end(), wanted)) << perFile;
  }
}

TEST(PathWatcherLive, AMissingPathEndsTheSingleWatchWithTheOpenError) {
  auto stream = platform::withDependencies(
      [](platform::DependencyValues& v) {
        v.set<FileDescriptorClient>(FileDescriptorClient::liveValue());
      },
      [] {
        return PathWatcherClient::liveValue().watchPath(
            "/nonexistent/tavrel", FileSystemEvent{FileSystemEvent::all}, nullptr);
      });
  // The predicate never holds, so the loop can finish only when the stream itself ends, here by
  // throwing the open error.
  auto result = readUntil(stream, [](const ReadResult&) { return false; });
  EXPECT_FALSE(result.error.empty());
}

// The recursive watch over a scripted FSEvents client.
struct FakeEvents {
  std::vector<std::uint32_t> createFlags;
  std::vector<std::uint64_t> since;
  bool makeStream = true, startOK = true;
  int stops = 0, starts = 0;
  FSEventStreamCallback callback;

  FSEventStreamClient client() {
    FSEventStreamClient c;
    c.create = [this](FSEventStreamCallback cb, std::vector<std::string>, FSEventStreamEventId s,
                      double, std::uint32_t flags) -> FSEventStreamRef {
      // Arguments are recorded before the failure switch is looked at, so the size of createFlags
      // counts attempts, including those that return null.
      createFlags.push_back(flags);
      since.push_back(s);
      if (!makeStream) return nullptr;
      callback = std::move(cb);
      // Any non-null reference will do: the fake never looks inside.
      return std::shared_ptr<FSEventStream>(reinterpret_cast<FSEventStream*>(0x10),
                                            [](FSEventStream*) {});
    };
    c.setDispatchQueue = [](FSEventStreamRef, platform::Executor*) {};
    c.start = [this](FSEventStreamRef) {
      ++starts;
      return startOK;
    };
    c.stop = [this](FSEventStreamRef) { ++stops; };
    return c;
  }
  Batches watch(std::optional<PathWatcherFlag> flags,
                std::optional<std::uint64_t> from = std::nullopt) {
    return platform::withDependencies(
        [&](platform::DependencyValues& v) { v.set<FSEventStreamClient>(client()); },
        [&] {
          return PathWatcherClient::liveValue().watchPathsRecursively({"/scripts"}, 5.0, nullptr,
                                                                      from, flags);
        });
  }
};

TEST(PathWatcher, CreationFlagsAndStartingPoint) {
  FakeEvents fake;
  { auto s = fake.watch(std::nullopt); }
  { auto s = fake.watch(PathWatcherFlag{PathWatcherFlag::fileEvents}, 42); }
  { auto s = fake.watch(PathWatcherFlag{PathWatcherFlag::useCFTypes}); }
  // Bit 0x1 is present whatever the caller asks for, so no flags and useCFTypes both give 0x1,
  // while fileEvents adds 0x10 to make 0x11. Without a starting id the watch begins at "since
  // now"; 42 is passed through as given.
  EXPECT_EQ(fake.createFlags, (std::vector<std::uint32_t>{0x1, 0x11, 0x1}));
  EXPECT_EQ(fake.since, (std::vector<std::uint64_t>{kFSEventStreamEventIdSinceNow, 42,
                                                    kFSEventStreamEventIdSinceNow}));
  EXPECT_EQ(fake.stops, 3);  // each dropped stream stopped its watch once
}

TEST(PathWatcher, BatchesArriveWholeAndInOrder) {
  FakeEvents fake;
  auto stream = fake.watch(std::nullopt);
  // Both callbacks fire before anyone reads, so the stream has to buffer them. The empty batch
  // must arrive as a batch of its own: it is neither dropped nor taken for the end of the stream.
  fake.callback({{"/scripts/a", 0x10100, 7}, {"/scripts/b", 0x200, 8}, {"/scripts/c", 0x1000, 9}});
  fake.callback({});
  auto result = platform::blockingWait(
      [](Batches* s) -> platform::Task<std::vector<std::vector<PathWatcherEvent>>> {
        std::vector<std::vector<PathWatcherEvent>> out;
        for (int i = 0; i < 2; ++i) out.push_back(*co_await s->next());
        co_return out;
      }(&stream));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0],
            (std::vector<PathWatcherEvent>{{"/scripts/a", PathWatcherEvent::Flag(0x10100), 7},
                                           {"/scripts/b", PathWatcherEvent::Flag(0x200), 8},
                                           {"/scripts/c", PathWatcherEvent::Flag(0x1000), 9}}));
  EXPECT_TRUE(result[1].empty());
}

TEST(PathWatcher, FailuresEndTheStreamWithoutAStop) {
  struct Case {
    bool make, start;
    std::optional<PathWatcherFlag> flags;
    const char* error;
    int creates;
  };
  // In the second row the stream is created but fails to start, and it still must not be stopped:
  // stop belongs to a watch that started.
  const Case cases[] = {
      {false, true, std::nullopt, "streamCreationFailed", 1},
      {true, false, std::nullopt, "streamStartFailed", 1},
      // Extended data would arrive in a shape no batch can carry: refused before anything is made.
      {true, true, PathWatcherFlag{PathWatcherFlag::useExtendedData}, "unsupportedFlags", 0},
  };
  for (const auto& c : cases) {
    FakeEvents fake;
    fake.makeStream = c.make;
    fake.startOK = c.start;
    auto stream = fake.watch(c.flags);
    auto result = readUntil(stream, [](const ReadResult&) { return false; });
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(static_cast<int>(fake.createFlags.size()), c.creates) << c.error;
    EXPECT_EQ(fake.stops, 0) << c.error;
  }
}

TEST(PathWatcher, SingleWatchClosesItsDescriptorOnceWhenTheStreamEnds) {
  int closes = 0, cancels = 0;
  std::function<void()> fire;
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        FileDescriptorClient files;
        files.open = [](fs::path, AccessMode mode, OpenOptions options) {
          EXPECT_EQ(mode, AccessMode::readOnly);
          EXPECT_EQ(options.rawValue, OpenOptions::eventOnly);
          return FileDescriptor{17};
        };
        files.close = [&](FileDescriptor fd) {
          EXPECT_EQ(fd, 17);
          ++closes;
          // Throwing here shows that a failed close does not escape while the stream is being torn
          // down.
          throw Errno(EBADF, "close");  // ignored
        };
        v.set<FileDescriptorClient>(files);
        DispatchSourceFileSystemObjectClient sources;
        sources.make = [](FileDescriptor, FileSystemEvent, DispatchQueue) {
          return platform::files::ObjectSource::inert();
        };
        sources.setEventHandler = [&](DispatchSourceFileSystemObject, std::function<void()> h) {
          fire = h;
        };
        sources.resume = [](DispatchSourceFileSystemObject) {};
        sources.cancel = [&](DispatchSourceFileSystemObject) { ++cancels; };
        sources.data = [](DispatchSourceFileSystemObject) {
          return FileSystemEvent{FileSystemEvent::write};
        };
        sources.handle = [](DispatchSourceFileSystemObject) { return FileDescriptor{17}; };
        v.set<DispatchSourceFileSystemObjectClient>(sources);
      },
      [&] {
        auto stream = PathWatcherClient::liveValue().watchPath(
            "/scripts", FileSystemEvent{FileSystemEvent::write}, nullptr);
        // The handler was stored while watchPath ran, so it can be fired at once; the event waits
        // in the stream until it is read below.
        fire();
        auto first = platform::blockingWait(
            [](PathWatcherClient::EventSets* s) -> platform::Task<std::optional<FileSystemEvent>> {
              co_return co_await s->next();
            }(&stream));
        EXPECT_EQ(first, FileSystemEvent{FileSystemEvent::write});
        // The descriptor must stay open while the stream lives. The stream dies when this lambda
        // returns, which is why the cancel and close counts are checked outside.
        EXPECT_EQ(closes, 0);
      });
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(closes, 1);
}

TEST(PathWatcherEventFlag, DescriptionNamesEverySetMemberInOrder) {
  struct Case {
    std::uint32_t raw;
    const char* text;
  };
  // The text starts with "none" even when bits are set. 0x10100 is 0x100 itemCreated + 0x10000
  // itemIsFile, listed from the lowest bit up; 0x800000 has no name and adds nothing.
  const Case cases[] = {
      {0, "none"},
      {0x10100, "none, itemCreated, itemIsFile"},
      {0x800000, "none"},
      {0x400001, "none, mustScanSubDirs, itemCloned"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathWatcherEvent::Flag(c.raw).description(), c.text);
}

TEST(PathWatcherClientTest, TestValueReportsAndFinishes) {
  platform::testing::IssueRecorder issues;
  auto client = PathWatcherClient::testValue();
  auto a = client.watchPath("/x", FileSystemEvent{}, nullptr);
  auto b = client.watchPathsRecursively({"/x"}, 1.0, nullptr, std::nullopt, std::nullopt);
  // With a predicate that never holds, returning at all proves that the stream finished, and the
  // empty error that it finished normally.
  EXPECT_TRUE(readUntil(a, [](const ReadResult&) { return false; }).error.empty());
  EXPECT_TRUE(readUntil(b, [](const ReadResult&) { return false; }).error.empty());
  EXPECT_EQ(issues.messages(),
            (std::vector<std::string>{"Unimplemented: 'PathWatcherClient.watchPath'",
                                      "Unimplemented: 'PathWatcherClient.watchPathsRecursively'"}));
}

}  // namespace
