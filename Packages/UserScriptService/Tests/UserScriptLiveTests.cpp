// The service over the live file, watch and task clients, on a temporary scripts folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/URLClient.h"
#include "QuorKit/Dependencies/UserScriptTaskClient.h"
#include "QuorKit/Features/PathWatcher/PathWatcher.h"
#include "TestSupport/WaitUntil.h"

namespace UserScriptService {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The one identifier the replaced workspace lookup knows. Any other folder name belongs to an
// application that is not installed.
const std::string kInstalled = "org.example.installed";

// The temporary stream is closed at the end of its statement, before the mode is set and before a
// test runs the file; Linux refuses to execute a file still open for writing. The mode is set
// explicitly, so the umask of the test run has no say in it.
void writeFile(const fs::path& path, const std::string& text, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// Counts this process's inotify descriptors by the link text under /proc/self/fd. A descriptor may
// vanish between listing and reading, so the error is taken as a code and the empty path that
// results matches nothing.
int inotifyInstances() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

// Gives each test its own temporary folder. The scripts folder below it is deliberately not made
// in SetUp(), so a test that writes no script sees the service create it.
class UserScriptLive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrel-scripts-XXXXXX";
    // mkdtemp() writes the final name into its argument, which is why the pattern is a local array
    // and not a literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ / "Scripts";
    // Installed as desktop entries are: the file named after the identifier, the name inside.
    entry_ = base_ / "applications" / (kInstalled + ".desktop");
    writeFile(entry_, "[Desktop Entry]\nType=Application\nName=Example Editor\nExec=true\n", false);
  }
  void TearDown() override { fs::remove_all(base_); }

  // Installs the live clients, with two replacements: the folder lookup leads to the temporary
  // root, and the workspace knows a single application. The lambdas copy the paths they need, so
  // they do not refer back to the fixture.
  void overrides(platform::DependencyValues& v) const {
    auto files = QuorKit::FileManagerClient::liveValue();
    files.url = [root = root_](QuorKit::SearchPathDirectory directory,
                               QuorKit::SearchPathDomainMask, std::optional<QuorKit::URL>,
                               bool create) {
      // Checks the raw directory number that the services cast to this enumeration against the
      // enumerator it has to equal.
      EXPECT_EQ(directory, QuorKit::SearchPathDirectory::applicationScriptsDirectory);
      if (create) fs::create_directories(root);
      return root;
    };
    v.set<QuorKit::FileManagerClient>(files);
    v.set<QuorKit::URLClient>(QuorKit::URLClient::liveValue());
    v.set<QuorKit::PathWatcherClient>(QuorKit::PathWatcherClient::liveValue());
    v.set<QuorKit::FSEventStreamClient>(QuorKit::FSEventStreamClient::liveValue());
    v.set<QuorKit::UserScriptTaskClient>(QuorKit::UserScriptTaskClient::liveValue());
    QuorKit::NSWorkspaceClient workspace;
    workspace.urlForApplication = [entry = entry_](std::string id) -> std::optional<QUrl> {
      if (id != kInstalled) return std::nullopt;
      return QUrl::fromLocalFile(QString::fromStdString(entry.string()));
    };
    v.set<QuorKit::NSWorkspaceClient>(workspace);
    v.set<QuorKit::BundleClient>(QuorKit::BundleClient::liveValue());
  }

  // The stream leaves through an out parameter because it cannot be copied out of blockingWait().
  // The overrides surround the opening alone; later calls of next() run outside them, so the
  // stream has to go on with the clients it got here.
  ScriptScanStream open(std::chrono::duration<double> latency = kScriptsWatchLatency) {
    std::optional<ScriptScanStream> out;
    platform::blockingWait(platform::withDependencies(
        [this](auto& v) { overrides(v); },
        [&]() -> platform::Task<void> { return openInto(latency, out); }));
    return std::move(*out);
  }
  static platform::Task<void> openInto(std::chrono::duration<double> latency,
                                       std::optional<ScriptScanStream>& out) {
    out.emplace(co_await scripts(latency));
  }
  // Blocks until the stream gives a scan or ends, and keeps the scripts of that scan without its
  // limits. The stream is passed as a parameter, so the coroutine does not depend on a lambda
  // capture.
  static std::optional<ScriptMap> next(ScriptScanStream& stream) {
    return platform::blockingWait(
        [](ScriptScanStream& s) -> platform::Task<std::optional<ScriptMap>> {
          auto scan = co_await s.next();
          if (!scan) co_return std::nullopt;
          co_return std::move(scan->scripts);
        }(stream));
  }
  // No value means that the script ran and succeeded. Only UserScriptError is caught, so an error
  // the manager failed to translate escapes and fails the test.
  std::optional<UserScriptError> run(const fs::path& script) {
    try {
      platform::blockingWait(platform::withDependencies(
          [this](auto& v) { overrides(v); },
          [&] { return UserScriptManagerClient::liveValue().execute(script); }));
    } catch (const UserScriptError& error) {
      return error;
    }
    return std::nullopt;
  }

  fs::path base_;
  fs::path root_;
  fs::path entry_;
};

TEST_F(UserScriptLive, ListsRunnableScriptsUnderTheirApplication) {
  writeFile(root_ / kInstalled / "b.sh", "#!/bin/sh\n");
  writeFile(root_ / kInstalled / "tools/My Tool.v2.py", "#!/usr/bin/env python3\n");
  // No application has this identifier, yet the script must be listed, under the identifier itself
  // and without an icon.
  writeFile(root_ / "org.example.missing/run", "#!/bin/sh\n");
  writeFile(root_ / "loose.sh", "#!/bin/sh\n");                      // no application
  writeFile(root_ / kInstalled / "notes.txt", "hello\n", false);     // not a script
  writeFile(root_ / kInstalled / "plain.sh", "#!/bin/sh\n", false);  // cannot be run
  // Hidden items are left out at both levels: a hidden file in a valid application folder here,
  // and a valid application folder inside a hidden one below.
  writeFile(root_ / kInstalled / ".hidden.sh", "#!/bin/sh\n");
  writeFile(root_ / ".private/org.example.installed/x.sh", "#!/bin/sh\n");
  writeFile(root_ / "bad name;rm/x.sh", "#!/bin/sh\n");  // not an identifier
  // The target is a listed script, but the link itself is no regular file, so "b" must appear
  // once.
  fs::create_symlink(root_ / kInstalled / "b.sh", root_ / kInstalled / "link.sh");

  auto stream = open();
  const auto map = next(stream);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);

  const auto& installed = map->at(kInstalled);
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].title, "b");
  EXPECT_EQ(installed[0].url, root_ / kInstalled / "b.sh");
  EXPECT_FALSE(installed[0].kind.empty());
  EXPECT_EQ(installed[0].owningAppDisplayName, "Example Editor");
  EXPECT_EQ(installed[0].iconPath, entry_.string());
  // Only the last extension is dropped, so the earlier dot and the space stay. The script lies one
  // folder deeper and still belongs to the application folder directly below the root.
  EXPECT_EQ(installed[1].title, "My Tool.v2");
  EXPECT_EQ(installed[1].bundleIdentifier, kInstalled);

  const auto& missing = map->at("org.example.missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].owningAppDisplayName, "org.example.missing");
  EXPECT_EQ(missing[0].iconPath, "");
}

TEST_F(UserScriptLive, EmptyFolderIsCreatedAndGivesAnEmptyMap) {
  auto stream = open();
  const auto map = next(stream);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->empty());
  EXPECT_TRUE(fs::is_directory(root_));
}

// The three changes fall within one latency window of 300 ms and must arrive as a single map.
// Adding b.sh and renaming a.sh to c.sh leaves two scripts under the installed application.
TEST_F(UserScriptLive, BurstOfChangesGivesOneNewMap) {
  writeFile(root_ / kInstalled / "a.sh", "#!/bin/sh\n");
  // Shared, because the task spawned below holds the stream too and must keep it alive while it
  // waits.
  auto stream = std::make_shared<ScriptScanStream>(open(300ms));
  ASSERT_EQ(next(*stream)->at(kInstalled).size(), 1u);

  writeFile(root_ / kInstalled / "b.sh", "#!/bin/sh\n");
  fs::rename(root_ / kInstalled / "a.sh", root_ / kInstalled / "c.sh");
  writeFile(root_ / "org.example.other/d.sh", "#!/bin/sh\n");

  const auto changed = next(*stream);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->at(kInstalled).size(), 2u);
  EXPECT_EQ(changed->at("org.example.other").size(), 1u);

  // Nothing more follows the one batch.
  auto extra = std::make_shared<std::atomic<bool>>(false);
  auto waiter = platform::spawn(
      [](std::shared_ptr<ScriptScanStream> s,
         std::shared_ptr<std::atomic<bool>> flag) -> platform::Task<void> {
        if (co_await s->next()) *flag = true;
      }(stream, extra),
      platform::backgroundExecutor());
  // Four times the latency, so a second batch would have had time to arrive.
  EXPECT_TRUE(testsupport::holdsFor([&] { return !*extra; }, 1200ms));
  // The task is still waiting in next() and would not end by itself. The test waits for it to
  // finish before the fixture's folder is removed.
  waiter.cancel();
  ASSERT_TRUE(testsupport::waitUntil([&] { return waiter.isFinished(); }, 10s));
}

TEST_F(UserScriptLive, DroppingTheStreamReleasesItsInotifyInstance) {
  // Measured first and compared as a difference, since the process may already hold other inotify
  // instances.
  const int before = inotifyInstances();
  {
    auto stream = open();
    ASSERT_TRUE(next(stream));
    EXPECT_EQ(inotifyInstances(), before + 1);
  }
  // The watch is released some time after the stream is dropped, so the count is polled. The check
  // that follows then reports the actual number if it never came back.
  testsupport::waitUntil([&] { return inotifyInstances() == before; }, 10s);
  EXPECT_EQ(inotifyInstances(), before);
}

TEST_F(UserScriptLive, ExecuteReportsLoadAndExitFailures) {
  writeFile(root_ / kInstalled / "ok.sh", "#!/bin/sh\nexit 0\n");
  writeFile(root_ / kInstalled / "fails.sh", "#!/bin/sh\nexit 1\n");
  writeFile(root_ / kInstalled / "gone.sh", "#!/bin/sh\n");
  // The path was valid once but names no file when it is executed, so the failure comes from
  // loading the script and not from an exit status.
  fs::remove(root_ / kInstalled / "gone.sh");
  EXPECT_EQ(run(root_ / kInstalled / "ok.sh"), std::nullopt);
  EXPECT_EQ(run(root_ / kInstalled / "fails.sh"), UserScriptError::nonZeroExitCode);
  EXPECT_EQ(run(root_ / kInstalled / "gone.sh"), UserScriptError::scriptLoad);
}

TEST_F(UserScriptLive, FileNameIsNeverParsedByAShell) {
  const fs::path folder = root_ / kInstalled;
  const fs::path script = folder / "it's a \"test\"; touch pwned $(touch pwned2).sh";
  // The script leaves a mark beside itself, found through $0, so the mark shows up in the folder
  // only if the whole name reached the script unchanged.
  writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  const fs::path cwd = fs::current_path();
  // The working folder becomes the script's folder, so that a `touch` taken from the file name
  // would leave its file where the loop below looks. It is restored before the checks, ahead of
  // the folder's removal.
  fs::current_path(folder);
  const auto result = run(script);
  fs::current_path(cwd);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(fs::exists(folder / "ran"));
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(entry.path() == script || entry.path().filename() == "ran") << entry.path();
  }
}

}  // namespace
}  // namespace UserScriptService
