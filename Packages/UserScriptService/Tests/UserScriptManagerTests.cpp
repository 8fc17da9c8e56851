// The manager's rules over fake services: what counts as a script, how the stream follows the
// watch, and how script failures are reported.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "Packages/UserScriptService/Internal/ScriptServices.h"
#include "Packages/UserScriptService/UserScriptManager.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Dependencies/Testing.h"
#include "Platform/Files/FileEventFlags.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "TestSupport/WaitUntil.h"

namespace UserScriptService {
namespace {

using detail::FolderWatch;
using detail::ScriptResourceValues;
using detail::ScriptServices;

// Never touched on disk: the fakes compare it as text.
const URL kRoot = "/home/u/.local/share/com.quenmoss.Tavrel/Scripts";
// Both types list text/plain, so that cannot be what makes a script. The script type differs by
// its other two entries, and the tests expect text files to be left out.
const QuorKit::UniformType kScriptType{
    "application/x-shellscript",
    {"application/x-shellscript", "application/x-executable-script", "text/plain"}};
const QuorKit::UniformType kTextType{"text/plain", {"text/plain"}};
const ScriptResourceValues kShellScript{true, kScriptType, "shell script"};

// The fake isFolder() recognises a folder by this content type, so a folder a test wants to move
// in or report must be added with these values.
const ScriptResourceValues kFolder{
    false, QuorKit::UniformType{"inode/directory", {"inode/directory"}}, "folder"};

// A scripts folder in memory: files in enumeration order with their resource values.
struct FakeFolder {
  // A vector and not a map, because its order is the enumeration order the tests check. Lookups
  // take the first entry with a matching path.
  std::vector<std::pair<URL, ScriptResourceValues>> files;
  std::map<std::string, URL> applications;
  std::map<URL, std::string> names;  // the entries' Name, for those that have one
  // Atomic because the stream may list the folder on another thread while the test reads the
  // count.
  std::atomic<int> scans{0};
  std::vector<URL> looked;  // every file whose values were read, in order
  // Used in place of the limit the manager passes, so a test can overfill the folder with three
  // files.
  std::size_t limit = 1000;

  // The functions hold a pointer to this folder, so it must outlive them and stay where it is. In
  // return, files added after the stream was opened are seen at the next look. The watch and the
  // two task functions stay empty, so a test that opens a stream has to set `watch` first.
  ScriptServices services() {
    ScriptServices s;
    s.scriptsFolder = [] { return kRoot; };
    s.enumerate = [this](const URL& folder, std::size_t) -> std::optional<detail::FolderListing> {
      ++scans;
      detail::FolderListing listing;
      // The trailing slash leaves out the folder itself and keeps a listing of org.y from taking
      // in org.y0.
      const std::string prefix = folder.string() + "/";
      for (auto& [url, values] : files) {
        if (!url.string().starts_with(prefix)) continue;
        if (listing.entries.size() == limit) {
          listing.complete = false;
          break;
        }
        listing.entries.push_back(url);
      }
      return listing;
    };
    s.isFolder = [this](const URL& path) {
      for (auto& [file, values] : files) {
        if (file == path) return values.contentType == kFolder.contentType;
      }
      return false;
    };
    s.resourceValues = [this](const URL& url) -> ScriptResourceValues {
      // Recorded before the search, so a look at a file that is gone counts as a read as well.
      looked.push_back(url);
      for (auto& [file, values] : files) {
        if (file == url) return values;
      }
      throw std::runtime_error("no such file");
    };
    s.urlForApplication = [this](const std::string& id) -> std::optional<URL> {
      auto it = applications.find(id);
      if (it == applications.end()) return std::nullopt;
      return it->second;
    };
    s.applicationName = [this](const URL& application) -> std::optional<std::string> {
      auto it = names.find(application);
      if (it == names.end()) return std::nullopt;
      return it->second;
    };
    // Returned by value: each call gives a fresh set of functions, so a test can replace one of
    // them without affecting another set over the same folder.
    return s;
  }
  // Appends, so a new file comes last in enumeration order whatever its name. Without values it is
  // a runnable shell script.
  void add(const std::string& relative, ScriptResourceValues values = kShellScript) {
    files.emplace_back(kRoot / relative, values);
  }
};

using Changes = std::vector<detail::FolderChange>;

// A watch whose batches the test sends; records when the watch is stopped.
struct FakeWatch {
  using Events = platform::AsyncThrowingStream<Changes>;
  // Filled in by make(), so a test can send batches or end the watch only once the stream has been
  // opened.
  Events::Continuation events;
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

  // Connects the two ends: the test keeps the continuation and the manager gets the stream,
  // wrapped as a FolderWatch. A second call would replace `events` and leave the first stream
  // without a sender.
  FolderWatch make() {
    auto [stream, continuation] = Events::makeStream();
    events = continuation;
    // The callback holds the flag itself and not this object, so it may run after the FakeWatch is
    // gone.
    auto flag = stopped;
    continuation.onTermination([flag](platform::StreamTermination) { *flag = true; });
    // A FolderWatch keeps its function in a std::function, which must be copyable, so the
    // move-only stream is held through a shared pointer.
    auto shared = std::make_shared<Events>(std::move(stream));
    return FolderWatch{[shared]() { return next(shared); }};
  }
  static platform::Task<std::optional<Changes>> next(std::shared_ptr<Events> stream) {
    co_return co_await stream->next();
  }
};

// blockingWait copies its result, and a stream cannot be copied.
platform::Task<void> openInto(ScriptServices services, std::optional<ScriptScanStream>& out) {
  // The five seconds are handed to the watch function, and the fakes ignore them, so no test waits
  // that long.
  out.emplace(co_await detail::scripts(std::move(services), std::chrono::seconds(5)));
}
ScriptScanStream open(ScriptServices services) {
  std::optional<ScriptScanStream> out;
  platform::blockingWait(openInto(std::move(services), out));
  return std::move(*out);
}

// Wraps next() in a Task that blockingWait() can run. The stream is held by reference and must
// outlive the wait.
platform::Task<std::optional<ScriptScan>> nextScan(ScriptScanStream& stream) {
  co_return co_await stream.next();
}

// A stream over `folder` whose watch the test drives.
struct Watched {
  // Declared before the stream, and so destroyed after it: the watch function given to the manager
  // refers to this object.
  FakeWatch watch;
  std::optional<ScriptScanStream> stream;
  // The watch function captures `this`, so a Watched must not be moved or copied once it is made.
  explicit Watched(FakeFolder& folder) {
    auto services = folder.services();
    services.watch = [this](const std::string&, std::chrono::duration<double>) {
      return watch.make();
    };
    stream.emplace(open(services));
  }
  // Blocks until a scan arrives, so it is called only where one is expected. A batch that changes
  // nothing produces none.
  std::optional<ScriptScan> next() { return platform::blockingWait(nextScan(*stream)); }
  // Nothing follows the batches sent so far: the end of the watch comes first.
  bool nothingMore() {
    // Ending the watch gives next() something to return: none if no scan was pending, or the
    // unexpected scan. The stream is finished afterwards, so this comes last in a test.
    watch.events.finish();
    return !next();
  }
};

// An application that is absent from the map and one with an empty list both give an empty result,
// so callers need not know which it is.
std::vector<std::string> titles(const ScriptMap& map, const std::string& id) {
  std::vector<std::string> out;
  if (auto it = map.find(id); it != map.end()) {
    for (auto& script : it->second) out.push_back(script.title);
  }
  return out;
}

TEST(UserScriptScan, ListsScriptsPerApplicationInEnumerationOrder) {
  FakeFolder folder;
  folder.applications["org.xfce.mousepad"] = "/usr/share/applications/org.xfce.mousepad.desktop";
  folder.names["/usr/share/applications/org.xfce.mousepad.desktop"] = "Mousepad";
  folder.applications["org.example.My App"] = "/x";  // never asked: the id is refused first
  folder.add("loose.sh");                            // directly in the root
  folder.add("org.xfce.mousepad/b.sh");
  // The first folder below the root decides the application, however deep the script lies. The
  // title loses only its last extension: "a.b.sh" becomes "a.b".
  folder.add("org.xfce.mousepad/deeper/nested/a.b.sh");
  folder.add("org.gnome.TextEditor/My Script.sh");
  folder.add("org.xfce.mousepad/notes.txt", {true, kTextType, "plain text document"});
  folder.add("org.xfce.mousepad/folder.sh",
             {false, QuorKit::UniformType{"inode/directory", {"inode/directory"}}, "folder"});
  folder.add("org.xfce.mousepad/link.sh",
             {false, QuorKit::UniformType{"inode/symlink", {"inode/symlink"}}, "link"});
  // A script needs both a type and a description. This file lacks the second and the next one the
  // first, and neither may be listed.
  folder.add("org.xfce.mousepad/nodesc.sh", {true, kScriptType, std::nullopt});
  folder.add("org.xfce.mousepad/notype.sh", {true, std::nullopt, "shell script"});
  // The fake listing does not filter hidden names as the real one is asked to, so the scan itself
  // has to leave out a hidden file and a file inside a hidden folder.
  folder.add("org.xfce.mousepad/.hidden.sh");
  folder.add("org.xfce.mousepad/.git/hook.sh");
  folder.files.emplace_back("/elsewhere/org.x/a.sh", kShellScript);
  folder.files.emplace_back("relative/org.x/a.sh", kShellScript);

  const ScriptMap map = detail::scan(folder.services(), kRoot);

  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(titles(map, "org.xfce.mousepad"), (std::vector<std::string>{"b", "a.b"}));
  ASSERT_EQ(titles(map, "org.gnome.TextEditor"), (std::vector<std::string>{"My Script"}));

  const auto& mousepad = map.at("org.xfce.mousepad").front();
  EXPECT_EQ(mousepad.url, kRoot / "org.xfce.mousepad/b.sh");
  EXPECT_EQ(mousepad.kind, "shell script");
  EXPECT_EQ(mousepad.owningAppDisplayName, "Mousepad") << "the entry's name";
  EXPECT_EQ(mousepad.iconPath, "/usr/share/applications/org.xfce.mousepad.desktop");

  // Not installed: the identifier stands in for the name, and there is no icon.
  const auto& editor = map.at("org.gnome.TextEditor").front();
  EXPECT_EQ(editor.owningAppDisplayName, "org.gnome.TextEditor");
  EXPECT_EQ(editor.iconPath, "");
}

// Each name gets a folder holding one valid script, so the folder name is the sole reason for
// leaving it out. The lookup must not even be asked, which shows that the name is refused before
// it reaches the system.
TEST(UserScriptScan, FolderNamesThatAreNoBundleIdentifierAreLeftOut) {
  for (const std::string folderName :
       {"org.example.My App", "$(touch x)", "a;b", "..", "back\\slash", "quote\"d"}) {
    FakeFolder folder;
    bool asked = false;
    auto services = folder.services();
    services.urlForApplication = [&](const std::string&) -> std::optional<URL> {
      asked = true;
      return std::nullopt;
    };
    folder.add(folderName + "/run.sh");
    EXPECT_TRUE(detail::scan(services, kRoot).empty()) << folderName;
    EXPECT_FALSE(asked) << folderName;
  }
}

// No entry in `names`, so the display name falls back to the desktop file's name without its
// extension: "/opt/apps/My Tool.desktop" gives "My Tool".
TEST(UserScriptScan, AnEntryWithoutANameIsNamedByItsFileWithSpacesKept) {
  FakeFolder folder;
  folder.applications["com.example.tool"] = "/opt/apps/My Tool.desktop";
  folder.add("com.example.tool/go.sh");
  const auto map = detail::scan(folder.services(), kRoot);
  ASSERT_EQ(map.count("com.example.tool"), 1u);
  EXPECT_EQ(map.at("com.example.tool")[0].owningAppDisplayName, "My Tool");
  EXPECT_EQ(map.at("com.example.tool")[0].iconPath, "/opt/apps/My Tool.desktop");
}

TEST(UserScriptScan, UnreadableFolderGivesAnEmptyMap) {
  FakeFolder folder;
  auto services = folder.services();
  // None stands for a folder that could not be enumerated, unlike a listing without entries. The
  // scan must treat it as empty instead of reading it.
  services.enumerate = [](const URL&, std::size_t) {
    return std::optional<detail::FolderListing>{};
  };
  EXPECT_TRUE(detail::scan(services, kRoot).empty());
}

TEST(UserScriptScan, Titles) {
  // The edge cases are a leading dot, which starts a name and not an extension, and a trailing
  // dot, which is dropped with nothing after it.
  const std::pair<std::string, std::string> cases[] = {
      {"My Script.sh", "My Script"}, {"a.b.sh", "a.b"}, {"run", "run"},
      {".profile", ".profile"},      {"x.", "x"},
  };
  for (auto& [name, title] : cases) EXPECT_EQ(detail::titleOf(name), title) << name;
}

TEST(UserScriptStream, FirstScanIsBufferedAndTheWatchIsOfTheRoot) {
  FakeFolder folder;
  folder.add("org.x/a.sh");
  FakeWatch watch;
  auto services = folder.services();
  std::string watchedPath;
  services.watch = [&](const std::string& path, std::chrono::duration<double>) {
    watchedPath = path;
    return watch.make();
  };
  auto stream = open(services);
  EXPECT_EQ(watchedPath, kRoot.string());
  // No batch was sent, so this scan can only come from the listing made when the stream was
  // opened.
  auto first = platform::blockingWait(nextScan(stream));
  ASSERT_TRUE(first);
  EXPECT_EQ(titles(first->scripts, "org.x"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(first->limits.empty());
}

// A change costs a look at what it names, however full the folder: the folder is listed once,
// and the scripts stay in the order a full listing gives them.
TEST(UserScriptStream, EachBatchLooksAtWhatItNamesAlone) {
  FakeFolder folder;
  // Counting from 1000 gives every name four digits, f1000 to f1499, so their order as text is
  // also their order as numbers.
  for (int i = 0; i < 500; ++i) folder.add("org.x/f" + std::to_string(1000 + i) + ".sh");
  folder.add("org.y/old.sh");
  Watched watched(folder);
  ASSERT_EQ(watched.next()->scripts.at("org.x").size(), 500u);
  ASSERT_EQ(folder.scans.load(), 1);

  // The steps build on each other: each one starts from the folder and the map the previous one
  // left.
  struct Step {
    const char* name;
    std::function<void()> change;
    Changes batch;
    std::vector<std::string> x, y;  // the titles of org.x and org.y afterwards
    int reads;                      // the values read for it
  };
  using F = platform::files::FileEventFlags;
  const auto first = [](const ScriptScan& scan) {
    return std::vector<std::string>{scan.scripts.at("org.x").front().title};
  };
  // The first step adds its file at the end of the fake's vector, yet expects it in front, because
  // "a new one" sorts before "f1000". The removed script still costs one read, the one that finds
  // it missing.
  const Step steps[] = {
      {"a script added before the others",
       [&] { folder.add("org.x/a new one.sh"); },
       {{kRoot / "org.x/a new one.sh", F::itemCreated | F::itemIsFile}},
       {"a new one"},
       {"old"},
       1},
      {"a script removed",
       [&] {
         std::erase_if(folder.files, [](auto& f) { return f.first == kRoot / "org.y/old.sh"; });
       },
       {{kRoot / "org.y/old.sh", F::itemRemoved | F::itemIsFile}},
       {"a new one"},
       {},
       1},
      {"a folder moved in with a script inside",
       [&] {
         // Only the folder is named in the batch, not the script inside, so the manager has to
         // list that folder to find deep.sh. This is the second listing counted at the end; the
         // single value read is that of the script.
         folder.files.emplace_back(kRoot / "org.y/tools", kFolder);
         folder.add("org.y/tools/deep.sh");
       },
       {{kRoot / "org.y/tools", F::itemRenamed | F::itemIsDir}},
       {"a new one"},
       {"deep"},
       1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Cleared before the change, so the count below covers this step alone.
    folder.looked.clear();
    step.change();
    watched.watch.events.yield(step.batch);
    const auto scan = watched.next();
    ASSERT_TRUE(scan);
    EXPECT_EQ(first(*scan), step.x);
    // The 500 files from the start and the one added in the first step. The later steps touch
    // org.y and must leave these as they are.
    EXPECT_EQ(scan->scripts.at("org.x").size(), 501u);
    EXPECT_EQ(titles(scan->scripts, "org.y"), step.y);
    EXPECT_EQ(int(folder.looked.size()), step.reads);
  }
  EXPECT_EQ(folder.scans.load(), 2) << "the root once, the folder moved in once";
}

TEST(UserScriptStream, LostEventsListTheWholeFolderAgainAndNothingNewGivesNoScan) {
  FakeFolder folder;
  folder.add("org.x/a.sh");
  Watched watched(folder);
  ASSERT_TRUE(watched.next());
  using F = platform::files::FileEventFlags;

  folder.add("org.x/notes.txt", {true, kTextType, "plain text document"});
  // Names a file that is no script, so the map stays the same and no scan may follow from it.
  watched.watch.events.yield({{kRoot / "org.x/notes.txt", F::itemCreated | F::itemIsFile}});
  folder.add("org.x/b.sh");
  // Reports lost events for the root without naming b.sh, so the script can be found only by
  // listing everything again. That makes two listings with the first.
  watched.watch.events.yield({{kRoot, F::mustScanSubDirs | F::kernelDropped}});
  const auto scan = watched.next();
  ASSERT_TRUE(scan) << "the text file changed nothing, and gave no scan of its own";
  EXPECT_EQ(titles(scan->scripts, "org.x"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(folder.scans.load(), 2);
  EXPECT_TRUE(watched.nothingMore());
}

// A folder past the listing's limit, and one the system cannot watch: each is in every scan from
// then on, once, in the order they were met.
TEST(UserScriptStream, AFolderTooLargeToListOrWatchIsALimitOfTheScan) {
  FakeFolder folder;
  // With three scripts in the folder, the listing stops after a.sh and b.sh and is marked
  // incomplete, which becomes the tooManyEntries limit.
  folder.limit = 2;
  folder.add("org.x/a.sh");
  folder.add("org.x/b.sh");
  folder.add("org.x/c.sh");
  Watched watched(folder);
  const auto first = watched.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(titles(first->scripts, "org.x"), (std::vector<std::string>{"a", "b"}));
  const ScriptFolderLimit tooMany{ScriptFolderLimit::Kind::tooManyEntries, kRoot};
  EXPECT_EQ(first->limits, std::vector<ScriptFolderLimit>{tooMany});

  using F = platform::files::FileEventFlags;
  folder.files.emplace_back(kRoot / "org.x/deep", kFolder);
  const ScriptFolderLimit unwatched{ScriptFolderLimit::Kind::unwatchedFolder, kRoot / "org.x/deep"};
  // The first report adds a limit and so gives a scan. The second repeats a known one and must
  // give none, which is why the next scan read below is already the one for d.sh.
  for (int i = 0; i < 2; ++i) {
    watched.watch.events.yield({{kRoot / "org.x/deep", F::mustScanSubDirs | F::userDropped}});
  }
  folder.add("org.x/d.sh");
  // The change names the file, so it is looked at directly and the listing's limit does not apply.
  // c.sh, which no event has named, stays missing.
  watched.watch.events.yield({{kRoot / "org.x/d.sh", F::itemCreated | F::itemIsFile}});
  auto scan = watched.next();
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->limits, (std::vector<ScriptFolderLimit>{tooMany, unwatched}));
  scan = watched.next();
  ASSERT_TRUE(scan) << "the second report of the same folder changed nothing";
  EXPECT_EQ(titles(scan->scripts, "org.x"), (std::vector<std::string>{"a", "b", "d"}))
      << "a script added past the limit is listed all the same";
  EXPECT_EQ(scan->limits.size(), 2u);
  EXPECT_TRUE(watched.nothingMore());

  EXPECT_EQ(tooMany.message(),
            kRoot.string() +
                " holds more than 100,000 files and folders. Tavrel reads the first 100,000, so "
                "scripts after them are missing until they change.");
  // A name that would break the log line or turn the message around is shown escaped.
  const ScriptFolderLimit hostile{ScriptFolderLimit::Kind::unwatchedFolder,
                                  kRoot / "org.x/new\nline \u202Eright"};
  EXPECT_EQ(hostile.message().substr(0, hostile.message().find(" cannot")),
            kRoot.string() + "/org.x/new\\u000Aline \\u202Eright");
}

// The error lines of the scripts' log while it lives.
class ScriptLog final {
 public:
  // The sink is one setting for the whole process, so only one ScriptLog can collect at a time. It
  // gets this object's address, which the destructor takes back.
  ScriptLog() { platform::setLogSinkForTesting(&ScriptLog::sink, this); }
  ~ScriptLog() { platform::setLogSinkForTesting(nullptr, nullptr); }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  // A static function, since the logger takes a plain function pointer; the object comes back
  // through `context`. The lock is needed because lines may be logged from the stream's background
  // work while the test reads them.
  static void sink(void* context, platform::LogLevel level, std::string_view,
                   std::string_view category, std::string_view message) {
    auto* self = static_cast<ScriptLog*>(context);
    std::lock_guard lock(self->mutex_);
    if (level == platform::LogLevel::error && category == platform::logs::userScripts.category)
      self->errors_.emplace_back(message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

// The root itself past the system's limit of watches is a limit of the scan, as a folder below it
// is, and its watch coming later lists it again: a script added meanwhile shows. Folders past the
// limit together make one log line that counts them.
TEST(UserScriptStream, TheRootPastTheWatchLimitIsSaidAndListedAgainOnceWatched) {
  using F = platform::files::FileEventFlags;
  // Declared first and so destroyed last: lines logged while the streams below shut down still
  // reach a live object.
  ScriptLog log;
  FakeFolder folder;
  folder.add("org.x/a.sh");
  Watched watched(folder);
  ASSERT_TRUE(watched.next());
  // userDropped marks a folder that could not be watched. Together with mustScanSubDirs on the
  // root it must give both a limit in the scan and one error line.
  watched.watch.events.yield({{kRoot, F::userDropped | F::mustScanSubDirs}});
  auto scan = watched.next();
  ASSERT_TRUE(scan);
  const ScriptFolderLimit root{ScriptFolderLimit::Kind::unwatchedFolder, kRoot};
  EXPECT_EQ(scan->limits, std::vector<ScriptFolderLimit>{root});
  EXPECT_EQ(log.errors(), std::vector<std::string>{root.message()});

  folder.add("org.x/b.sh");
  // The same root without userDropped: its watch has come. b.sh had no event of its own, so it
  // shows up only because the root is listed again.
  watched.watch.events.yield({{kRoot, F::mustScanSubDirs}});
  scan = watched.next();
  ASSERT_TRUE(scan);
  EXPECT_EQ(titles(scan->scripts, "org.x"), (std::vector<std::string>{"a", "b"}));

  Changes unwatched;
  for (int i = 0; i < 60; ++i) {
    const URL path = kRoot / ("org.y" + std::to_string(i));
    folder.files.emplace_back(path, kFolder);
    unwatched.push_back({path, F::userDropped | F::mustScanSubDirs});
  }
  watched.watch.events.yield(unwatched);
  scan = watched.next();
  ASSERT_TRUE(scan);
  // The 60 folders reported here and the root, which stays among the limits after its watch has
  // come.
  EXPECT_EQ(scan->limits.size(), 61u);
  EXPECT_EQ(log.errors().size(), 1u) << "the watch limit was logged before, for the root";

  // A stream that meets the limit first below the root logs it once, with the count.
  Watched second(folder);
  ASSERT_TRUE(second.next());
  second.watch.events.yield(unwatched);
  ASSERT_TRUE(second.next());
  const ScriptFolderLimit first{ScriptFolderLimit::Kind::unwatchedFolder, kRoot / "org.y0"};
  // The first line is still that of the first stream. The second stream names the first folder of
  // its batch, org.y0, and counts the other 59 of the 60.
  EXPECT_EQ(log.errors(),
            (std::vector<std::string>{root.message(),
                                      first.message() + " The same holds for 59 more folders."}));
  EXPECT_TRUE(watched.nothingMore());
  EXPECT_TRUE(second.nothingMore());
}

// The scan made at opening is delivered first; the watch's error then comes out of the next read
// with its type kept.
TEST(UserScriptStream, WatchFailureFinishesTheStreamWithTheError) {
  FakeFolder folder;
  FakeWatch watch;
  auto services = folder.services();
  services.watch = [&](const std::string&, std::chrono::duration<double>) { return watch.make(); };
  auto stream = open(services);
  ASSERT_TRUE(platform::blockingWait(nextScan(stream)));
  watch.events.finish(std::make_exception_ptr(std::runtime_error("inotify overflow")));
  EXPECT_THROW(platform::blockingWait(nextScan(stream)), std::runtime_error);
}

// A watch that ends without an error ends the stream with none, where a failing one makes the read
// throw.
TEST(UserScriptStream, WatchThatEndsFinishesTheStream) {
  FakeFolder folder;
  FakeWatch watch;
  auto services = folder.services();
  services.watch = [&](const std::string&, std::chrono::duration<double>) { return watch.make(); };
  auto stream = open(services);
  ASSERT_TRUE(platform::blockingWait(nextScan(stream)));
  watch.events.finish();
  EXPECT_FALSE(platform::blockingWait(nextScan(stream)));
}

TEST(UserScriptStream, WatchThatCannotStartGivesTheMapThenTheError) {
  FakeFolder folder;
  folder.add("org.x/a.sh");
  auto services = folder.services();
  services.watch = [](const std::string&, std::chrono::duration<double>) -> FolderWatch {
    throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
  };
  // Opening must succeed although the watch cannot start: the scripts found so far are still worth
  // showing, and the error waits for the second read.
  auto stream = open(services);
  auto first = platform::blockingWait(nextScan(stream));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->scripts.size(), 1u);
  EXPECT_THROW(platform::blockingWait(nextScan(stream)), std::system_error);
}

TEST(UserScriptStream, DroppingTheStreamStopsItsWatch) {
  FakeFolder folder;
  FakeWatch watch;
  auto services = folder.services();
  services.watch = [&](const std::string&, std::chrono::duration<double>) { return watch.make(); };
  {
    // The inner scope destroys the stream while the test still holds the watch. The flag is
    // checked before that, to show that the drop is what stops it.
    auto stream = open(services);
    ASSERT_TRUE(platform::blockingWait(nextScan(stream)));
    EXPECT_FALSE(*watch.stopped);
  }
  // The watch task notices the cancellation on the background pool.
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return watch.stopped->load(); }, std::chrono::seconds(10)));
}

// Without a folder there is nothing to list or watch, so the error leaves the opening itself and
// no stream is made. The two checks after it pin the order: the folder comes before the watch and
// the listing.
TEST(UserScriptStream, FolderThatCannotBeCreatedFailsWithTheFileManagersError) {
  FakeFolder folder;
  auto services = folder.services();
  bool watched = false;
  services.scriptsFolder = []() -> URL {
    throw std::system_error(std::make_error_code(std::errc::permission_denied));
  };
  services.watch = [&](const std::string&, std::chrono::duration<double>) -> FolderWatch {
    watched = true;
    return {};
  };
  EXPECT_THROW(open(services), std::system_error);
  EXPECT_FALSE(watched);
  EXPECT_EQ(folder.scans.load(), 0);
}

TEST(UserScriptExecute, FailuresBecomeUserScriptErrors) {
  struct Case {
    const char* name;
    bool createFails;
    bool runFails;
    std::optional<UserScriptError> expected;
  };
  const Case cases[] = {
      {"runs", false, false, std::nullopt},
      {"cannot load", true, false, UserScriptError::scriptLoad},
      {"exits non-zero", false, true, UserScriptError::nonZeroExitCode},
  };
  for (const auto& c : cases) {
    // Only the two task functions are set, which is all that execute() may use. Calling any other
    // would throw std::bad_function_call and fail the test.
    ScriptServices services;
    int runs = 0;
    services.createTask = [&](const URL& url) -> detail::ScriptTaskHandle {
      if (c.createFails) throw std::runtime_error("no such file");
      return std::make_shared<QuorKit::UserScriptTask>(url);
    };
    services.executeTask = [&](detail::ScriptTaskHandle) -> platform::Task<void> {
      // Counted before the throw, so a script that ran and failed still counts as one run.
      ++runs;
      if (c.runFails) throw std::runtime_error("exit status 1");
      co_return;
    };
    std::optional<UserScriptError> thrown;
    try {
      platform::blockingWait(detail::execute(services, "/s/org.x/a.sh"));
    } catch (const UserScriptError& error) {
      thrown = error;
    }
    EXPECT_EQ(thrown, c.expected) << c.name;
    // A script that could not be loaded must not be started, hence no run in that case and exactly
    // one in the others.
    EXPECT_EQ(runs, c.createFails ? 0 : 1) << c.name;
  }
}

TEST(UserScriptError, Messages) {
  EXPECT_EQ(
      UserScriptError(UserScriptError::scriptLoad).message(),
      "Failed to load the script\u2019s file. Make sure it exists and of a supported format.");
  EXPECT_EQ(UserScriptError(UserScriptError::nonZeroExitCode).message(),
            "Script terminated with an error.");
  EXPECT_STREQ(UserScriptError(UserScriptError::nonZeroExitCode).what(),
               "Script terminated with an error.");
}

TEST(UserScriptManagerClient, TestValueReportsAndEndsAtOnce) {
  // Collects the reports of unimplemented calls, so they can be compared below in the order they
  // were made.
  platform::testing::IssueRecorder issues;
  const auto client = UserScriptManagerClient::testValue();
  std::optional<ScriptScanStream> stream;
  platform::blockingWait([](const UserScriptManagerClient& c,
                            std::optional<ScriptScanStream>& out) -> platform::Task<void> {
    out.emplace(co_await c.scripts());
  }(client, stream));
  // The unimplemented stream ends at once instead of leaving its reader waiting, while execute()
  // has no such harmless result and throws.
  EXPECT_FALSE(platform::blockingWait(nextScan(*stream)));
  EXPECT_THROW(platform::blockingWait(client.execute("/s/org.x/a.sh")),
               platform::UnimplementedError);
  EXPECT_EQ(issues.messages(),
            (std::vector<std::string>{"Unimplemented: 'UserScriptManagerClient.scripts'",
                                      "Unimplemented: 'UserScriptManagerClient.execute'"}));
}

}  // namespace
}  // namespace UserScriptService
