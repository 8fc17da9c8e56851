#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Defaults/Tests/DefaultsTestSupport.h"
#include "TestSupport/Sanitizers.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::movedAside;
using testing::readText;
using testing::TempFolder;
using testing::writeText;
using V = DefaultsValue;

class DefaultsStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "domain" / "defaults.json"; }
  TempFolder folder_;
};

TEST_F(DefaultsStoreTest, ValuesSurviveReopeningWithTheirTypes) {
  const V::Dictionary everything = {
      {"bool", true},
      {"int", 42},
      {"double", 2.0},
      {"string", "text"},
      {"data", V::Data{0, 255}},
      {"date", V::Date{123.25}},
      {"url", V::Url{"https://example.org/a?b#c"}},
      {"array", V::Array{"x", 1}},
      {"dict", V::Dictionary{{"$data", "plain"}}},
      {"odd key: \"/\\\n日本", 1},
  };
  {
    auto store = DefaultsStore::atPath(file());
    for (const auto& [key, value] : everything) store->set(key, value);
    store->remove("never-set");
    store->flush();
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto reopened = DefaultsStore::atPath(file());
  EXPECT_EQ(reopened->persistentDomain(), everything);
  EXPECT_EQ(reopened->object("double")->kind(), V::Kind::real);
}

TEST_F(DefaultsStoreTest, SamePathGivesTheSameStore) {
  auto a = DefaultsStore::atPath(file());
  auto b = DefaultsStore::atPath(folder_.path() / "domain" / "." / "defaults.json");
  EXPECT_EQ(a, b);
  a->set("k", 1);
  EXPECT_EQ(b->object("k"), V(1));
}

TEST_F(DefaultsStoreTest, RegisteredValuesAreFallbacksAndNeverSaved) {
  auto store = DefaultsStore::atPath(file());
  store->registerDefaults({{"showSubtitles", true}, {"theme", "default-dark"}});
  EXPECT_EQ(store->object("showSubtitles"), V(true));
  store->set("showSubtitles", false);
  EXPECT_EQ(store->object("showSubtitles"), V(false));
  store->remove("showSubtitles");
  EXPECT_EQ(store->object("showSubtitles"), V(true));
  store->set("other", 1);
  store->flush();
  const auto onDisk = nlohmann::json::parse(readText(file()));
  EXPECT_EQ(onDisk, nlohmann::json({{"other", 1}}));
}

TEST_F(DefaultsStoreTest, UnreadableContentIsMovedAsideAndTheProgramStartsEmpty) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"garbage", "this is not json"},
      {"truncated", "{\"a\": 1, \"b\": [1, 2"},
      {"empty", ""},
      {"not a dictionary", "[1, 2, 3]"},
      {"invalid utf-8 where a key belongs", "{\"a\": 1, \xff\xfe}"},
      {"a value left open", "{\"a\": \"text, \"b\": 1}"},
      // Would overflow the stack of the recursive decoder at every start; no key to lose alone.
      {"nested 20000 deep", std::string(20000, '[') + std::string(20000, ']')},
      {"nested one past the cap",
       std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']')},
      {"values past the size limit together",
       [] {
         std::string text = "{";
         const std::string value(kMaxDefaultsValueBytes - 2, 'x');
         for (std::size_t i = 0; i <= kMaxJsonKeptBytes / kMaxDefaultsValueBytes; ++i) {
           text += "\"" + std::to_string(i) + "\": \"" + value + "\",";
         }
         return text + "\"end\": 1}";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder.path() / "defaults.json";
    writeText(path, c.text);
    LogCapture log;
    {
      auto store = DefaultsStore::atPath(path);
      EXPECT_TRUE(store->persistentDomain().empty());
      EXPECT_TRUE(store->persists());
      ASSERT_TRUE(store->setAside());
      EXPECT_FALSE(store->setAside()->reason.empty());
      EXPECT_EQ(store->setAside()->movedTo, movedAside(folder.path()).at(0));
      store->set("fresh", 1);
      store->flush();
    }
    const auto aside = movedAside(folder.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), c.text);  // the old bytes are kept, not lost
    EXPECT_TRUE(log.contains("moved it to " + aside[0].string())) << log.lines().size();
    EXPECT_EQ(nlohmann::json::parse(readText(path)), nlohmann::json({{"fresh", 1}}));
  }
}

// Something that keeps rewriting a broken file must not leave one more copy at every start: the
// newest few stay, the one just made always among them (even when the clock was set back and
// an older copy carries a later time), and nothing else in the folder is touched.
TEST_F(DefaultsStoreTest, CopiesOfABrokenFileDoNotPileUp) {
  TempFolder folder;
  const fs::path path = folder.path() / "defaults.json";
  const fs::path fromTheFuture = folder.path() / "defaults.json.corrupt-29991231T235959Z";
  const fs::path others[] = {folder.path() / "defaults.json.corrupt-notes.txt",
                             folder.path() / "other.json.corrupt-20200101T000000Z",
                             folder.path() / "defaults.json.corrupt-20200101T000000Z.bak"};
  writeText(fromTheFuture, "from before the clock was set back");
  for (const auto& other : others) writeText(other, "not a copy of ours");
  for (int launch = 1; launch <= 5; ++launch) {
    SCOPED_TRACE(launch);
    const std::string text = "broken at launch " + std::to_string(launch);
    writeText(path, text);
    LogCapture log;
    auto store = DefaultsStore::openUnshared(path);
    ASSERT_TRUE(store->setAside() && store->setAside()->movedTo);
    const fs::path made = *store->setAside()->movedTo;
    EXPECT_EQ(readText(made), text);
    if (launch >= 3) {
      EXPECT_TRUE(log.contains("; removed the older copy " + folder.path().string()))
          << (log.lines().empty() ? "" : log.lines().back());
    }
  }
  std::multiset<std::string> kept;
  for (const auto& copy : movedAside(folder.path())) kept.insert(readText(copy));
  EXPECT_EQ(kept,
            (std::multiset<std::string>{"from before the clock was set back", "broken at launch 4",
                                        "broken at launch 5", "not a copy of ours",
                                        "not a copy of ours", "not a copy of ours"}));
  for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
}

// The parser refuses a number that no double holds, and with it the whole file: only the key that
// holds one may read as unreadable.
TEST_F(DefaultsStoreTest, ANumberOutOfRangeCostsOnlyItsOwnKey) {
  const std::string cases[] = {
      "1e400",
      "-1.5E+999",
      "[1, 2e308]",
      "{\"size\": 1" + std::string(400, '0') + "}",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json.substr(0, 60));
    TempFolder folder;
    const fs::path path = folder.path() / "defaults.json";
    writeText(path, R"({"showSubtitles": false, "note": "1e400 [", "textSize": )" + json +
                        R"(, "selectedDarkTheme": "mine"})");
    LogCapture log;
    auto store = DefaultsStore::atPath(path);
    EXPECT_TRUE(movedAside(folder.path()).empty());
    EXPECT_EQ(store->object("showSubtitles"), V(false));
    EXPECT_EQ(store->object("note"), V("1e400 ["));
    EXPECT_EQ(store->object("selectedDarkTheme"), V("mine"));
    const auto textSize = store->object("textSize");
    ASSERT_TRUE(textSize);
    EXPECT_EQ(textSize->asReal(), nullptr);
    EXPECT_EQ(defaultsDoubleValue(&*textSize), 0);
    EXPECT_TRUE(log.contains("numbers no double can hold")) << log.lines().size();
    // What the key held stays in the file through the next write.
    store->set("fresh", 1);
    store->flush();
    EXPECT_EQ(DefaultsStore::openUnshared(path)->object("textSize"), textSize);
  }
}

// One value nested deeper than a file may cost the whole file at the first launch (no hot key,
// Settings open): only its key reads as unreadable, and the file is left as it is until a write.
TEST_F(DefaultsStoreTest, AValueNestedTooDeepCostsOnlyItsOwnKey) {
  const std::string hotKey = R"({"1": {"keyCode": 49, "modifiers": 4096}})";
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + "\"]\"" + std::string(levels, ']');
  };
  const std::string cases[] = {nested(10000), nested(kMaxJsonNesting),
                               "{\"x\": " + nested(20000) + "}"};
  for (const auto& deep : cases) {
    SCOPED_TRACE(deep.size());
    TempFolder folder;
    const fs::path path = folder.path() / "defaults.json";
    const std::string text = "{\n  \"QuorShortcutKit_Shortcuts\": " + hotKey +
                             ",\n  \"deep\": " + deep + ",\n  \"showSubtitles\": false\n}\n";
    writeText(path, text);
    // Held as its text less the space between tokens (no string here holds any).
    std::string compact = deep;
    std::erase(compact, ' ');
    LogCapture log;
    {
      auto store = DefaultsStore::atPath(path);
      EXPECT_EQ(store->object("QuorShortcutKit_Shortcuts"),
                V(V::Dictionary{{"1", V::Dictionary{{"keyCode", 49}, {"modifiers", 4096}}}}));
      EXPECT_EQ(store->object("showSubtitles"), V(false));
      const auto held = store->object("deep");
      ASSERT_TRUE(held);
      EXPECT_EQ(held->asArray(), nullptr);
      EXPECT_EQ(held, V(V::Dictionary{{"$nested", compact}}));
      EXPECT_TRUE(log.contains("nested deeper than")) << log.lines().size();
      store->flush();
      EXPECT_TRUE(movedAside(folder.path()).empty());
      EXPECT_EQ(readText(path), text);

      // A write keeps the value's text, still unreadable, in a file that reads back whole.
      store->set("showSubtitles", true);
      store->flush();
    }
    EXPECT_TRUE(movedAside(folder.path()).empty());
    auto again = DefaultsStore::openUnshared(path);
    EXPECT_EQ(again->object("showSubtitles"), V(true));
    EXPECT_EQ(again->object("deep"), V(V::Dictionary{{"$nested", compact}}));
    EXPECT_EQ(again->persistentDomain().size(), 3u);
  }
}

// One value too large or not UTF-8 cost the whole file at the next launch (no hot key, the
// first-run window back, the analytics opt-out gone): only its key may read as unreadable, and
// its bytes are kept in a copy when the file is next written.
TEST_F(DefaultsStoreTest, AValueThatCannotBeKeptCostsOnlyItsOwnKey) {
  const std::string hotKey = R"({"1": {"keyCode": 49, "modifiers": 4096}})";
  // Built one at a time: the large ones are tens of megabytes.
  const struct {
    const char* name;
    std::string (*member)();  // "key": value
    bool keyKept;
  } cases[] = {
      {"a 64 MB string", [] { return "\"bad\": \"" + std::string(64 << 20, 'x') + "\""; }, true},
      {"3,000,000 numbers",
       [] {
         std::string text = "\"bad\": [";
         text.reserve(22 << 20);
         for (int i = 0; i < 3'000'000; ++i) text += "100000,";
         text.back() = ']';
         return text;
       },
       true},
      {"a string that is not UTF-8",
       [] { return std::string("\"bad\": \"caf\xe9 \xed\xa0\x80\""); }, true},
      {"a lone surrogate escape", [] { return std::string("\"bad\": [\"\\udc80\"]"); }, true},
      {"a value that is no JSON", [] { return std::string("\"bad\": {\"a\" 1}"); }, true},
      {"a key that is not UTF-8", [] { return std::string("\"b\xff\": 1"); }, false},
      {"a key of 2 MB", [] { return "\"" + std::string(2 << 20, 'k') + "\": 1"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tens of megabytes: in memory, where the store's fsync does not wait for them to reach a disk.
    TempFolder folder(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path());
    const fs::path path = folder.path() / "defaults.json";
    std::string text =
        "{\n  \"QuorShortcutKit_Shortcuts\": " + hotKey + ",\n  \"analyticsDisabled\": true,\n  ";
    text += c.member();
    text += ",\n  \"didOnboard\": true\n}\n";
    writeText(path, text);
    LogCapture log;
    {
      auto store = DefaultsStore::atPath(path);
      EXPECT_FALSE(store->setAside());
      EXPECT_EQ(store->object("QuorShortcutKit_Shortcuts"),
                V(V::Dictionary{{"1", V::Dictionary{{"keyCode", 49}, {"modifiers", 4096}}}}));
      EXPECT_EQ(store->object("analyticsDisabled"), V(true));
      EXPECT_EQ(store->object("didOnboard"), V(true));
      EXPECT_EQ(store->persistentDomain().size(), c.keyKept ? 4u : 3u);
      if (c.keyKept) {
        const auto bad = store->object("bad");
        ASSERT_TRUE(bad && bad->asDictionary());
        EXPECT_EQ(bad->asDictionary()->count("$omitted"), 1u);
        EXPECT_TRUE(log.contains("cannot be kept (\"bad\": ")) << log.lines().size();
      } else {
        EXPECT_TRUE(log.contains("cannot be kept (a key")) << log.lines().size();
      }
      store->flush();
      EXPECT_TRUE(movedAside(folder.path()).empty());
      EXPECT_EQ(readText(path).size(), text.size());  // untouched until a write

      store->set("didOnboard", false);
      store->flush();
    }
    const auto copies = movedAside(folder.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(readText(copies[0]) == text);
    auto again = DefaultsStore::openUnshared(path);
    EXPECT_EQ(again->object("didOnboard"), V(false));
    EXPECT_EQ(again->object("analyticsDisabled"), V(true));
    EXPECT_EQ(again->persistentDomain().size(), c.keyKept ? 4u : 3u);
    again->set("fresh", 1);
    again->flush();
    EXPECT_EQ(movedAside(folder.path()).size(), 1u);  // the copy is made once
  }
}

TEST_F(DefaultsStoreTest, NestingUpToTheCapAndBracketsInStringsAreRead) {
  // The dictionary itself is the first level.
  const std::string deepest =
      std::string(kMaxJsonNesting - 1, '[') + std::string(kMaxJsonNesting - 1, ']');
  writeText(file(),
            "{\"deep\": " + deepest + ", \"text\": \"" + std::string(2000, '[') + "\\\"{\"}");
  auto store = DefaultsStore::atPath(file());
  EXPECT_TRUE(movedAside(file().parent_path()).empty());
  EXPECT_EQ(store->persistentDomain().size(), 2u);
  EXPECT_EQ(store->object("text"), V(std::string(2000, '[') + "\"{"));
}

// The stored form wraps a dictionary whose keys start with "$" in one more object: a value is kept
// only when it can be written back and read again, else held as its text, and a document too deep
// to be read is never written.
TEST_F(DefaultsStoreTest, WhatIsReadIsWrittenBackReadableAtAndPastTheNestingLimit) {
  // `levels` dictionaries, the top level first, each holding the next under "$next".
  const auto chain = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "{\"$next\": ";
    return text + "true" + std::string(levels, '}');
  };
  const struct {
    std::size_t levels;
    bool kept;
  } cases[] = {{300, true}, {kMaxValueNesting, true}, {kMaxValueNesting + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    TempFolder folder;
    const fs::path path = folder.path() / "defaults.json";
    writeText(path, chain(c.levels));
    LogCapture log;
    std::optional<DefaultsValue> read;
    {
      auto store = DefaultsStore::openUnshared(path);
      read = store->object("$next");
      store->set("fresh", 1);
      store->flush();
    }
    auto again = DefaultsStore::openUnshared(path);
    EXPECT_EQ(again->object("fresh"), V(1));
    EXPECT_TRUE(movedAside(folder.path()).empty()) << log.lines().size();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(again->object("$next"), read);  // nothing lost
    if (c.kept) {
      EXPECT_NE(read->asDictionary()->count("$next"), 0u);
    } else {
      // Held as its text, as a value too deep to be read at all is: only its key is unreadable.
      ASSERT_TRUE(read->asDictionary());
      const auto* text = read->asDictionary()->at("$nested").asString();
      ASSERT_TRUE(text);
      // The text is the value's stored form.
      EXPECT_EQ(decodeDefaultsValue(nlohmann::json::parse(*text)),
                decodeDefaultsValue(nlohmann::json::parse(chain(c.levels))["$next"]));
      EXPECT_TRUE(log.contains("nested deeper than")) << log.lines().size();
    }
  }

  writeText(file(), "{\"a\": 1}");
  nlohmann::json tooDeep = 1;
  for (std::size_t i = 0; i < kMaxJsonNesting + 1; ++i) tooDeep = nlohmann::json::array({tooDeep});
  std::string error;
  EXPECT_FALSE(JsonFile(file()).write(tooDeep, error));
  EXPECT_NE(error.find("would not be read back"), std::string::npos) << error;
  EXPECT_EQ(readText(file()), "{\"a\": 1}");
}

TEST_F(DefaultsStoreTest, AFileThatCannotBeUsedIsNeverReplaced) {
  const fs::path path = folder_.path() / "defaults.json";
  fs::create_directories(path / "inside");
  const fs::path fifo = folder_.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  for (const fs::path& p : {path, fifo}) {
    SCOPED_TRACE(p.string());
    LogCapture log;
    auto store = DefaultsStore::atPath(p);  // a fifo must not block here
    EXPECT_FALSE(store->persists());
    store->set("k", "v");
    store->flush();
    EXPECT_EQ(store->object("k"), V("v"));  // still works, in memory
    EXPECT_TRUE(log.contains("will not be saved"));
    ASSERT_TRUE(store->setAside());  // told, with nowhere the file went
    EXPECT_FALSE(store->setAside()->movedTo);
  }
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(DefaultsStoreTest, ObserversHearRealChangesOnly) {
  auto store = DefaultsStore::inMemory();
  std::vector<std::string> heard;
  auto one = store->observe("a", [&](std::string_view key) { heard.emplace_back(key); });
  auto all =
      store->observe("", [&](std::string_view key) { heard.push_back("*" + std::string(key)); });

  store->set("a", 1);
  store->set("a", 1);  // same value: no change
  store->set("b", 2);
  store->registerDefaults({{"a", 5}});  // hidden behind the persistent value
  store->remove("a");                   // now the registered 5 shows: a change
  store->registerDefaults({{"a", 5}});  // same again: no change
  all.cancel();
  store->set("a", 6);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "*a", "*b", "a", "*a", "a"}));
}

TEST_F(DefaultsStoreTest, ACallbackMayEndItsOwnObservation) {
  auto store = DefaultsStore::inMemory();
  int calls = 0;
  DefaultsObservation observation;
  observation = store->observe("k", [&](std::string_view) {
    ++calls;
    observation.cancel();
  });
  store->set("k", 1);
  store->set("k", 2);
  EXPECT_EQ(calls, 1);
}

TEST_F(DefaultsStoreTest, ConcurrentWritersInOneProcessLoseNothing) {
  auto store = DefaultsStore::atPath(file());
  constexpr int kThreads = 4;
  constexpr int kKeys = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        store->set("t" + std::to_string(t) + "-" + std::to_string(i), i);
        (void)store->object("t0-0");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  store->flush();
  const auto onDisk = nlohmann::json::parse(readText(file()));
  EXPECT_EQ(onDisk.size(), static_cast<std::size_t>(kThreads * kKeys));
}

TEST_F(DefaultsStoreTest, ConcurrentProcessesMergeInsteadOfOverwriting) {
  if constexpr (testsupport::kThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer does not support fork() in a program with threads";
  }
  auto parent = DefaultsStore::atPath(file());
  parent->set("parent-before", 1);
  parent->flush();
  std::atomic<int> heard{0};
  auto observation = parent->observe("", [&](std::string_view key) {
    if (key.starts_with("child")) ++heard;
  });

  constexpr int kChildren = 4;
  constexpr int kKeys = 25;
  const fs::path path = file();
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The parent's store object was copied by fork without its thread: use the file directly
      // through a store that this process makes itself.
      auto mine = DefaultsStore::openUnshared(path);
      for (int i = 0; i < kKeys; ++i) {
        mine->set("child" + std::to_string(c) + "-" + std::to_string(i), i);
        mine->flush();  // one file write per key: the most interleaving
      }
      mine.reset();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kKeys; ++i) {
    parent->set("parent-" + std::to_string(i), i);
    parent->flush();
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  parent->synchronize();

  const auto onDisk = nlohmann::json::parse(readText(path));
  EXPECT_EQ(onDisk.size(), static_cast<std::size_t>(1 + kKeys + kChildren * kKeys));
  EXPECT_EQ(parent->persistentDomain().size(), onDisk.size());
  EXPECT_EQ(heard.load(), kChildren * kKeys);
  EXPECT_TRUE(movedAside(path.parent_path()).empty());
}

TEST_F(DefaultsStoreTest, AnotherWriterBreakingTheFileDoesNotCostOurValues) {
  auto store = DefaultsStore::atPath(file());
  store->set("mine", 1);
  store->flush();
  writeText(file(), "{ broken");
  LogCapture log;
  store->set("more", 2);
  store->flush();
  EXPECT_EQ(nlohmann::json::parse(readText(file())), nlohmann::json({{"mine", 1}, {"more", 2}}));
  ASSERT_EQ(movedAside(file().parent_path()).size(), 1u);
  EXPECT_TRUE(log.contains("damaged by another writer"));
}

TEST(DefaultsDomain, NamesFromOutsideAreCheckedBeforeBecomingPaths) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"com.quenmoss.Tavrel", true},
      {"org.xfce.mousepad", true},
      {"my_app-2", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../evil", false},
      {"a/b", false},
      {"a..b", false},
      {".hidden", false},
      {"-rf", false},
      {"with space", false},
      {"tab\t", false},
      {"ünïcode", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidDomainName(c.name), c.valid) << c.name;
  EXPECT_FALSE(isValidDomainName(std::string("a\0b", 3)));
  EXPECT_FALSE(isValidDomainName(std::string(256, 'a')));

  TempFolder folder;
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  LogCapture log;
  EXPECT_EQ(DefaultsStore::forDomain("../escape"), nullptr);
  EXPECT_TRUE(log.contains("not a valid domain name"));
  auto store = DefaultsStore::forDomain("org.example.app");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(*store->path(), folder.path() / "org.example.app" / "defaults.json");

  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: the XDG rule says ignore it
  ::setenv("HOME", folder.path().c_str(), 1);
  EXPECT_EQ(userConfigDirectory(), folder.path() / ".config");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace platform
