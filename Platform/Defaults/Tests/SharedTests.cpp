/*
 * Tests Shared values bound to a key in a DefaultsStore or to a JSON file. The store tests cover
 * falling back to the default, the stored form, change notifications, atomic updates and streams;
 * the file tests cover writing, moving unreadable files aside and concurrent updates. Each test
 * gets a fresh in-memory store or temporary folder from its fixture, so nothing carries over. The
 * file tests call flush before they look at the disk.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Task.h"
#include "Platform/Defaults/Shared.h"
#include "Platform/Defaults/Tests/DefaultsTestSupport.h"

namespace platform {

enum class Mode { list = 0, outline = 1 };
// Specialized here because a template cannot be specialized from inside the unnamed namespace
// below, and it has to come before the first key that uses Mode.
template <>
struct DefaultsCodec<Mode> : EnumCodec<Mode, Mode::list, Mode::outline> {};

namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::movedAside;
using testing::readText;
using testing::TempFolder;
using testing::writeText;
using V = DefaultsValue;

// The macro's reader requires both members, so an object without predicate fails to convert
// instead of giving a half-filled rule.
struct Rule {
  std::string id;
  std::string predicate;
  friend bool operator==(const Rule&, const Rule&) = default;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE(Rule, id, predicate)
};

// Stores the text as bytes, not as a string value; the ruleText case below depends on that
// difference.
V jsonData(const std::string& text) {
  return V(V::Data(text.begin(), text.end()));
}

class SharedTest : public ::testing::Test {
 protected:
  std::shared_ptr<DefaultsStore> store_ = DefaultsStore::inMemory();
  // T is deduced from the fallback. A string literal would deduce const char*, so string keys name
  // std::string explicitly.
  template <class T, class Codec = DefaultsCodec<T>>
  AppStorageKey<T, Codec> key(std::string name, T fallback) {
    return AppStorageKey<T, Codec>{std::move(name), std::move(fallback), store_};
  }
};

TEST_F(SharedTest, AbsentOrMistypedStoredValuesReadAsTheDefault) {
  store_->set("showSubtitles", "a string");
  store_->set("selectedDarkTheme", 7);
  store_->set("browsingMode", 7);
  store_->set("legacyList", V::Dictionary{{"/Applications/App.app", true}});
  // One element of the wrong type rejects the whole list: the result is the default {"d"}, not
  // {"a"}.
  store_->set("mixedList", V::Array{"a", 1});
  store_->set("rules", jsonData(R"([{"id": "1"}])"));  // a rule without its predicate
  store_->set("brokenRules", jsonData("[{"));
  store_->set("ruleText", R"([{"id":"1","predicate":"TRUEPREDICATE"}])");  // JSON, not data
  // 2^40 is 1099511627776, far above the int32 limit, so the read gives -1 rather than a truncated
  // number.
  store_->set("tooBig", std::int64_t{1} << 40);

  EXPECT_EQ(Shared(key("showSubtitles", true)).get(), true);
  EXPECT_EQ(Shared(key<std::string>("selectedDarkTheme", "default-dark")).get(), "default-dark");
  EXPECT_EQ(Shared(key("browsingMode", Mode::list)).get(), Mode::list);
  EXPECT_EQ(Shared(key("legacyList", std::vector<std::string>{})).get().size(), 0u);
  EXPECT_EQ(Shared(key("mixedList", std::vector<std::string>{"d"})).get(),
            std::vector<std::string>{"d"});
  using Rules = std::vector<Rule>;
  // Four ways to have no rules: a missing member, broken JSON, the right JSON under the wrong
  // kind, and a key that was never set.
  for (const char* k : {"rules", "brokenRules", "ruleText", "absentRules"}) {
    EXPECT_TRUE((Shared(key<Rules, JsonDataCodec<Rules>>(k, {})).get().empty())) << k;
  }
  EXPECT_EQ(Shared(key<std::int32_t>("tooBig", -1)).get(), -1);
  EXPECT_EQ(Shared(key<std::int32_t>("absent", 5)).get(), 5);
  // Binding never writes: legacy values stay for the migrations to read.
  EXPECT_EQ(store_->persistentDomain().size(), 9u);
  EXPECT_EQ(store_->object("legacyList")->kind(), V::Kind::dictionary);
}

TEST_F(SharedTest, ChangesAreStoredWithTheirStoredForm) {
  Shared flag(key("clearSearchStateImmediately", false));
  Shared mode(key("browsingMode", Mode::list));
  Shared<std::optional<std::string>> source(
      key<std::optional<std::string>>("preferredInputSourceID", std::nullopt));
  Shared rules(key<std::vector<Rule>, JsonDataCodec<std::vector<Rule>>>("menuBarRules", {}));

  flag.set(true);
  mode.set(Mode::outline);
  source.set("xkb:us");
  rules.set({{"1", "title == \"Quit\""}});
  EXPECT_EQ(store_->object("clearSearchStateImmediately"), V(true));
  EXPECT_EQ(store_->object("browsingMode"), V(1));
  EXPECT_EQ(store_->object("preferredInputSourceID"), V("xkb:us"));
  // The bytes are compared exactly, so the JSON has to be compact, with id before predicate.
  EXPECT_EQ(store_->object("menuBarRules"),
            jsonData(R"([{"id":"1","predicate":"title == \"Quit\""}])"));
  // An empty optional has no stored form; setting it removes the key.
  source.set(std::nullopt);
  EXPECT_FALSE(store_->object("preferredInputSourceID"));
}

TEST_F(SharedTest, HoldersOfOneKeyShareOneValueAndFollowDirectWrites) {
  Shared a(key<std::string>("selectedLightTheme", "default-light"));
  Shared b(key<std::string>("selectedLightTheme", "default-light"));
  EXPECT_TRUE(a == b);
  std::vector<std::string> seen;
  // Listens on b while the changes come through a and the store, so what is heard shows that the
  // holders share one value.
  auto subscription = b.subscribe([&](const std::string& v) { seen.push_back(v); });

  a.set("ocean");
  a.set("ocean");                             // no change: no notification
  store_->set("selectedLightTheme", "sand");  // a migration writing through the client
  // Removal counts as a change from "sand" to the default, so the subscriber hears
  // "default-light".
  store_->remove("selectedLightTheme");
  store_->set("selectedLightTheme", 5);  // unreadable: the default again, no change
  // From here the subscriber is silent, so "after" is missing from seen although b.get() returns
  // it.
  subscription.cancel();
  a.set("after");
  EXPECT_EQ(seen, (std::vector<std::string>{"ocean", "sand", "default-light"}));
  EXPECT_EQ(b.get(), "after");
}

TEST_F(SharedTest, WithLockIsAtomicAndAThrowingMutationChangesNothing) {
  Shared counter(key<std::int64_t>("counter", 0));
  constexpr int kThreads = 4;
  constexpr int kIncrements = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread works on its own copy of counter, and the copies refer to the same value. The
    // lambda is mutable so that its copy is not const when withLock is called. 4 threads times 500
    // steps must give 2000; a lost update would leave less.
    threads.emplace_back([counter]() mutable {
      for (int i = 0; i < kIncrements; ++i) counter.withLock([](std::int64_t& v) { ++v; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.get(), kThreads * kIncrements);
  EXPECT_EQ(store_->object("counter"), V(kThreads * kIncrements));

  int heard = 0;
  auto subscription = counter.subscribe([&](std::int64_t) { ++heard; });
  // The mutation has already assigned -1 when it throws, yet the value and the store must still
  // hold 2000 and no subscriber may hear of it.
  EXPECT_THROW(counter.withLock([](std::int64_t& v) {
    v = -1;
    throw std::runtime_error("abandoned");
  }),
               std::runtime_error);
  EXPECT_EQ(counter.get(), kThreads * kIncrements);
  EXPECT_EQ(store_->object("counter"), V(kThreads * kIncrements));
  EXPECT_EQ(heard, 0);
  // withLock passes on what the function returns, here 4000, while the counter itself is left at
  // 2000.
  EXPECT_EQ(counter.withLock([](std::int64_t& v) { return v * 2; }), 2 * kThreads * kIncrements);
}

TEST_F(SharedTest, ValuesStreamStartsWithTheCurrentValueThenEveryChange) {
  Shared badge(key("showCountBadge", true));
  // The stream is taken before the changes and read only after them, so they have to queue up:
  // true at the start, then false, nothing for the repeated false, then true from the store.
  auto stream = badge.values();
  badge.set(false);
  badge.set(false);
  store_->set("showCountBadge", true);
  // The stream is a parameter rather than a capture, so the coroutine does not depend on the
  // lambda object staying alive. It asks for exactly three values because no fourth one is queued.
  auto collect = [](AsyncStream<bool>& s) -> Task<std::vector<bool>> {
    std::vector<bool> out;
    for (int i = 0; i < 3; ++i) {
      if (auto v = co_await s.next()) out.push_back(*v);
    }
    co_return out;
  };
  EXPECT_EQ(blockingWait(collect(stream)), (std::vector<bool>{true, false, true}));
  { auto dropped = badge.values(); }
  badge.set(false);  // the dropped stream's subscription is gone; nothing to deliver to
  auto next = [](AsyncStream<bool>& s) -> Task<std::optional<bool>> {
    co_return co_await s.next();
  };
  // Dropping the second stream must not cut off the first, which still receives this change.
  EXPECT_EQ(blockingWait(next(stream)), std::optional<bool>(false));
}

class SharedFileTest : public ::testing::Test {
 protected:
  using Collection = std::map<std::string, int>;
  // Each call builds a new key for the same path. The folder "app" does not exist at first, as
  // TempFolder creates only its own folder, so the first write has to create it.
  FileStorageKey<Collection> key() const { return {folder_.path() / "app" / "recents.json", {}}; }
  TempFolder folder_;
};

TEST_F(SharedFileTest, MissingFileReadsAsTheDefaultAndChangesAreWrittenCompactly) {
  {
    // The inner scope destroys this holder before the file is bound again below.
    Shared<Collection> recents(key());
    EXPECT_TRUE(recents.get().empty());
    EXPECT_FALSE(fs::exists(key().path));  // reading never writes
    recents.withLock([](Collection& c) { c["menubar://app/File/Save"] = 1; });
    recents.flush();
    EXPECT_EQ(readText(key().path), R"({"menubar://app/File/Save":1})");
  }
  Shared<Collection> again(key());
  EXPECT_EQ(again.get(), (Collection{{"menubar://app/File/Save", 1}}));
}

TEST_F(SharedFileTest, AnUnreadableFileIsMovedAsideBeforeAnythingOverwritesIt) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not json", "{\"a\": "},
      {"wrong shape", R"({"a": "not a number"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that exactly one moved file is expected every time.
    TempFolder folder;
    // The default is not empty, which tells falling back to it apart from simply starting with an
    // empty collection.
    const FileStorageKey<Collection> declaration{folder.path() / "recents.json", {{"d", 0}}};
    writeText(declaration.path, c.text);
    // Set up before the value is bound, so that messages logged while the file is first read are
    // caught too.
    LogCapture log;
    Shared<Collection> value(declaration);
    EXPECT_EQ(value.get(), (Collection{{"d", 0}}));
    value.set({{"new", 1}});
    value.flush();
    const auto aside = movedAside(folder.path());
    // Has to stop the test on failure, since aside[0] is read next.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), c.text);
    EXPECT_TRUE(log.contains("moved it to"));
    EXPECT_EQ(readText(declaration.path), R"({"new":1})");
  }
}

TEST_F(SharedFileTest, ConcurrentVisitsAllLand) {
  Shared<Collection> recents(key());
  constexpr int kThreads = 4;
  constexpr int kVisits = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      Shared<Collection> mine(key());  // another holder of the same file
      for (int i = 0; i < kVisits; ++i) {
        // Since 100 is a multiple of 50, all threads walk item0 to item49 in the same order, twice
        // each, and compete for the same entries. Each item ends at 8 and the total at 400.
        mine.withLock([&](Collection& c) { ++c["item" + std::to_string((t * kVisits + i) % 50)]; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Flushes only after the threads are joined, so the file has to contain every visit.
  recents.flush();
  const auto onDisk = nlohmann::json::parse(readText(key().path)).get<Collection>();
  int total = 0;
  for (const auto& [id, count] : onDisk) total += count;
  EXPECT_EQ(total, kThreads * kVisits);
  EXPECT_EQ(onDisk, recents.get());
}

}  // namespace
}  // namespace platform
