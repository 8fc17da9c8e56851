/*
 * Exercises the frecency store against real files: where the file lives, what it contains, and
 * what happens when it is damaged or shared. Each test that touches the disk works in its own
 * temporary folder, usually adding visits through a store and then decoding the file apart from
 * it. Log output is caught by a process-wide sink, so a capture has to exist before the call whose
 * messages are checked. The last tests go through the client, first with its reporting test value
 * and then with the live one, whose folder depends on XDG_DATA_HOME and the bundle client.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"

#include "QuorKit/Dependencies/BundleClient.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Logging/Logger.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace QuorKit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Owns a fresh folder and deletes it with its contents. Declare it before any store that writes
// there: locals are destroyed in reverse order, so the folder then outlives the store.
class TemporaryFolder final {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "frecency-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer of its own.
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every log line while it lives.
class LogCapture final {
 public:
  LogCapture() { platform::setLogSinkForTesting(&LogCapture::sink, this); }
  // Resets the sink to none rather than to an earlier one, so captures must not overlap.
  ~LogCapture() { platform::setLogSinkForTesting(nullptr, nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Static because the sink is a plain function; the object comes back through the context
  // pointer. The level is dropped and the rest joined as subsystem|category|message, the form the
  // expected lines use.
  static void sink(void* context, platform::LogLevel, std::string_view subsystem,
                   std::string_view category, std::string_view message) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back(std::string(subsystem) + "|" + std::string(category) + "|" +
                           std::string(message));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // store opens the file.
  std::ofstream(file) << text;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FrecencyLocation, FolderNamedForTheBundle) {
  TemporaryFolder temp;
  struct Case {
    const char* label;
    std::optional<std::string> identifier;
    // No value means the folder was created; a text is the error to report.
    std::optional<std::string> createError;
    fs::path expected;
    std::vector<std::string> log;
    // Whether creation is attempted, not whether it succeeds: it is true for the refused folder
    // too.
    bool createsFolder;
  };
  const std::vector<Case> cases = {
      {"identifier",
       "com.quenmoss.Tavrel",
       std::nullopt,
       temp.path() / "com.quenmoss.Tavrel" / "recents.json",
       {},
       true},
      {"folder cannot be made",
       "com.quenmoss.Tavrel",
       "Permission denied",
       temp.path() / "recents.json",
       {"com.quenmoss.Tavrel|default|Failed to create the application support directory, error: "
        "Permission denied"},
       true},
      {"no identifier",
       std::nullopt,
       std::nullopt,
       temp.path() / "recents.json",
       {"com.quenmoss.Tavrel|default|Failed to get self bundle identifier"},
       false},
      // An identifier that would leave the folder is no identifier.
      {"unsafe identifier",
       "../elsewhere",
       std::nullopt,
       temp.path() / "recents.json",
       {"com.quenmoss.Tavrel|default|Failed to get self bundle identifier"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> created;
    const FrecencyLocation location{
        .applicationSupportDirectory = [&] { return temp.path(); },
        .mainBundleIdentifier = [&] { return c.identifier; },
        .createDirectory =
            [&](const fs::path& folder) {
              // Only records the request and leaves the disk alone, so the table decides whether
              // creation succeeds.
              created.push_back(folder);
              return c.createError;
            },
    };
    LogCapture log;
    EXPECT_EQ(frecencyURL(location), c.expected);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_EQ(created.size(), c.createsFolder ? 1u : 0u);
  }
}

TEST(FrecencyStore, WritesTheFileFormatAndReadsItBack) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "recents.json";
  const std::string url = "menubar://org.xfce.mousepad/File/Open%E2%80%A6";
  {
    FrecencyStore store(file);
    EXPECT_EQ(store.score(url), 0);
    // 1 January 2001 00:01:40 UTC.
    store.add(url, FrecencyDate::from(
                       std::chrono::sys_days{std::chrono::year{2001} / std::chrono::January / 1} +
                       std::chrono::seconds{100}));
    store.flush();
    // The items form one flat array in which a URL is followed by its record, and dates are
    // seconds since 1 January 2001 UTC, here 100. Comparing parsed JSON ignores spacing and key
    // order.
    EXPECT_EQ(json::parse(contents(file)),
              json::parse(R"({"items": [")" + url + R"(", {"visits": [100], "count": 1}]})"));
  }
  FrecencyStore reopened(file);
  EXPECT_EQ(reopened.collection().items.at(url), (FrecencyRecord{{{100}}, 1}));
}

TEST(FrecencyStore, AnUnreadableFileIsMovedAsideNeverOverwritten) {
  const std::vector<std::string> damaged = {
      R"({"items": ["menubar://a/File/Open", {"visits": [1]}]})",  // a missing key
      R"({"items": ["not a url", {"visits": [1], "count": 1}]})",
      R"({"items": ["menubar://a/File/Open", {"visits": "1", "count": 1}]})",
      "{\"items\": [",  // torn
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    TemporaryFolder temp;
    const fs::path file = temp.path() / "recents.json";
    write(file, text);
    LogCapture log;
    {
      // Opening the damaged file must yield an empty collection and still leave a store that
      // accepts and saves new visits.
      FrecencyStore store(file);
      EXPECT_TRUE(store.collection().items.empty());
      store.add("menubar://a/Edit/Copy", {5});
      store.flush();
    }
    EXPECT_FALSE(log.lines().empty());
    std::vector<fs::path> aside;
    for (const fs::path& path : filesIn(temp.path())) {
      if (path.filename().string().starts_with("recents.json.corrupt-")) aside.push_back(path);
    }
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside must hold the damaged text unchanged, while the original path now holds a
    // new file that decodes.
    EXPECT_EQ(contents(aside.front()), text);
    EXPECT_TRUE(decodeFrecencyFile(json::parse(contents(file))).collection);
  }
}

TEST(FrecencyStore, OnlyURLsAreRecorded) {
  TemporaryFolder temp;
  FrecencyStore store(temp.path() / "recents.json");
  // Created after the store, so the two lines expected below come from the two refused adds alone.
  LogCapture log;
  store.add("Save As", {1});
  store.add("", {1});
  EXPECT_TRUE(store.collection().items.empty());
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(FrecencyStore, VisitsFromManyThreadsAllLand) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "recents.json";
  {
    FrecencyStore store(file);
    std::vector<std::thread> threads;
    // Eight threads share two items by parity: four threads times 25 visits make 100 per item. The
    // score calls in between mix reads with the writes.
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&store, t] {
        for (int k = 0; k < 25; ++k) {
          store.add("menubar://a/Item" + std::to_string(t % 2), FrecencyDate::now());
          (void)store.score("menubar://a/Item0");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.collection().items.at("menubar://a/Item0").count, 100);
    EXPECT_EQ(store.collection().items.at("menubar://a/Item1").count, 100);
    EXPECT_EQ(store.score("menubar://a/Item1"), 100 * 100.0);
  }
  // Nothing calls flush here. Once the store is destroyed at the end of the block above, the file
  // must already hold all the visits.
  const auto reread = decodeFrecencyFile(json::parse(contents(file)));
  ASSERT_TRUE(reread.collection);
  EXPECT_EQ(reread.collection->items.at("menubar://a/Item0").count, 100);
}

TEST(FrecencyStore, TwoProcessesNeverLeaveATornFile) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "recents.json";
  // Forks before any store exists, so each process opens its own on the same path.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  const std::string who = child == 0 ? "child" : "parent";
  {
    FrecencyStore store(file);
    for (int k = 0; k < 40; ++k) {
      store.add("menubar://a/" + who + std::to_string(k), {double(k)});
      store.flush();
    }
  }
  // Leaves without running destructors, so the child does not delete the folder the parent still
  // needs. Its store was already destroyed with the block above.
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const auto reread = decodeFrecencyFile(json::parse(contents(file)));
  ASSERT_TRUE(reread.collection) << reread.error;
  // Asks for a whole, non-empty file, not for all 80 items: which process's items it holds is left
  // open.
  EXPECT_FALSE(reread.collection->items.empty());
  // A store that opened a half-written file would have moved it aside, so no such file may turn
  // up.
  for (const fs::path& path : filesIn(temp.path())) {
    EXPECT_FALSE(path.filename().string().starts_with("recents.json.corrupt-")) << path;
  }
}

TEST(FrecencyStoreClient, TestValueReportsWithTheIdentifierType) {
  // Must exist before the calls whose reports it collects. With no override in place, the
  // dependency resolves to the test value, which reports each call and returns 0.
  platform::testing::IssueRecorder recorder;
  const FrecencyStoreClient client = platform::dependency<FrecencyStoreClient>();
  client.add("menubar://a/File/Open");
  EXPECT_EQ(client.score("menubar://a/File/Open"), 0);
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"Unimplemented: 'FrecencyStoreClient<URL>.add'",
                                      "Unimplemented: 'FrecencyStoreClient<URL>.score'"}));
}

TEST(FrecencyStoreClient, LiveValueKeepsRecentsInTheDataFolder) {
  TemporaryFolder temp;
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  BundleClient bundles;
  bundles.main = [] {
    return Bundle{.path = "/usr/share/tavrel", .identifier = std::nullopt, .info = std::nullopt};
  };
  // The main bundle carries no identifier of its own, so the folder name has to come from this
  // call.
  bundles.bundleIdentifier = [](Bundle) {
    return std::optional<std::string>("com.quenmoss.Tavrel");
  };
  // The override holds while the second function runs, so the live client is created inside it.
  // The client is also gone when that function returns, and the file is read after that without a
  // flush.
  platform::withDependencies([&](platform::DependencyValues& v) { v.set<BundleClient>(bundles); },
                             [] {
                               const FrecencyStoreClient client = FrecencyStoreClient::liveValue();
                               client.add("menubar://a/File/Open");
                               client.add("menubar://a/File/Open");
                               // Two visits just now: a count of 2 times a mean weight of 100.
                               EXPECT_EQ(client.score("menubar://a/File/Open"), 200);
                               EXPECT_EQ(client.score("menubar://a/File/Close"), 0);
                             });
  const fs::path file = temp.path() / "com.quenmoss.Tavrel" / "recents.json";
  const auto reread = decodeFrecencyFile(json::parse(contents(file)));
  ASSERT_TRUE(reread.collection);
  EXPECT_EQ(reread.collection->items.at("menubar://a/File/Open").count, 2);
  if (previous) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace QuorKit
