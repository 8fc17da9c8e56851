/*
 * Tests UserDefaultsClient against a real defaults store in a private folder, and its test value
 * against an IssueRecorder. The folder is chosen during static initialisation, before main runs a
 * test. The live tests share one store for the whole process, so each uses keys of its own and
 * none depends on another's values. The stream tests read through take, which collects a set
 * number of changes from an observation.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QDir>

#include <filesystem>

#include "Platform/Concurrency/Task.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace QuorKit {
namespace {

using platform::DefaultsValue;
using V = DefaultsValue;

// The live client works on the process's standard domain: point it at a private folder before
// anything touches it.
const std::filesystem::path& configFolder() {
  // A function-local static is initialised once, so each later call returns the same folder and
  // the variable is set only once.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-udc-XXXXXX");
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    return made;
  }();
  return folder;
}
// Exists for its initialiser alone: it forces configFolder to run before main.
[[maybe_unused]] const auto& kFolder = configFolder();

UserDefaultsClient live() {
  return UserDefaultsClient::liveValue();
}

// Reads with an optional result come back empty, while the number reads give 0, so through them an
// absent key looks the same as a stored zero.
TEST(UserDefaultsClient, AbsentKeysReadAsTheSystemAnswersWithoutFallbacks) {
  auto d = live();
  const std::string key = "absent";
  EXPECT_FALSE(d.object(key));
  EXPECT_FALSE(d.url(key));
  EXPECT_FALSE(d.array(key));
  EXPECT_FALSE(d.dictionary(key));
  EXPECT_FALSE(d.string(key));
  EXPECT_FALSE(d.stringArray(key));
  EXPECT_FALSE(d.data(key));
  EXPECT_FALSE(d.bool_(key));
  EXPECT_EQ(d.integer(key), 0);
  EXPECT_EQ(d.float_(key), 0.0f);
  EXPECT_EQ(d.double_(key), 0.0);
}

TEST(UserDefaultsClient, WritesReadBackAtOnceAndConvertLikeTypedReads) {
  auto d = live();
  d.setBool(true, "b");
  d.setInt(42, "i");
  d.setDouble(2.5, "d");
  d.setFloat(0.25f, "f");
  d.setAny(V("yes"), "s");
  d.setAny(V(V::Array{"z", "a", "m"}), "list");
  // One element that is not a string is enough for stringArray to return nothing, as checked
  // below.
  d.setAny(V(V::Array{"a", 1}), "mixed");
  d.setAny(V(V::Data{1, 2, 3}), "bytes");
  d.setURL(QUrl("https://example.org/a b"), "u");
  // A string that starts with a tilde reads back through url as a file URL below the home folder.
  d.setAny(V("~/notes.txt"), "path");

  EXPECT_TRUE(d.bool_("b"));
  EXPECT_EQ(d.integer("i"), 42);
  EXPECT_EQ(d.string("i"), "42");
  EXPECT_TRUE(d.bool_("i"));
  EXPECT_EQ(d.integer("d"), 2);
  EXPECT_EQ(d.float_("f"), 0.25f);
  EXPECT_TRUE(d.bool_("s"));  // "yes" reads as true
  EXPECT_EQ(d.integer("s"), 0);
  EXPECT_FALSE(d.array("s"));
  EXPECT_EQ(d.stringArray("list"), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(d.array("list"), (V::Array{"z", "a", "m"}));
  EXPECT_FALSE(d.stringArray("mixed"));
  EXPECT_EQ(d.data("bytes"), (V::Data{1, 2, 3}));
  EXPECT_FALSE(d.string("bytes"));
  EXPECT_EQ(d.url("u"), QUrl("https://example.org/a%20b"));
  EXPECT_EQ(d.url("path"), QUrl::fromLocalFile(QDir::homePath() + "/notes.txt"));
  EXPECT_FALSE(d.url("i"));

  // Writing nullopt removes the key, just as removeObject does.
  d.setAny(std::nullopt, "b");
  d.setURL(std::nullopt, "u");
  d.removeObject("i");
  EXPECT_FALSE(d.object("b"));
  EXPECT_FALSE(d.object("u"));
  EXPECT_FALSE(d.object("i"));

  // The reads above need no flush. It is called so that the file can be looked for, which also
  // shows that XDG_CONFIG_HOME took effect.
  platform::DefaultsStore::standard()->flush();
  EXPECT_TRUE(std::filesystem::exists(configFolder() / "com.quenmoss.Tavrel" / "defaults.json"));
}

// Registered values lie beneath stored ones. A stored false hides the registered true, and
// removing it brings the true back.
TEST(UserDefaultsClient, RegisteredValuesAnswerUntilAValueIsStored) {
  auto d = live();
  d.register_({{"reg.flag", true}, {"reg.name", "fallback"}});
  EXPECT_TRUE(d.bool_("reg.flag"));
  EXPECT_EQ(d.string("reg.name"), "fallback");
  d.setBool(false, "reg.flag");
  EXPECT_FALSE(d.bool_("reg.flag"));
  d.removeObject("reg.flag");
  EXPECT_TRUE(d.bool_("reg.flag"));
}

// Collects up to count changes and returns fewer if the stream finishes first. The stream is held
// by reference, so it must outlive the task; the callers ensure that by waiting in the same
// expression.
template <class V>
platform::Task<std::vector<KeyValueObservedChange<V>>> take(
    platform::AsyncStream<KeyValueObservedChange<V>>& stream, int count) {
  std::vector<KeyValueObservedChange<V>> out;
  for (int i = 0; i < count; ++i) {
    auto next = co_await stream.next();
    if (!next) break;
    out.push_back(std::move(*next));
  }
  co_return out;
}

// All writes happen before the first read, so the streams have to queue their changes. The counts
// stream gives 1 as the value at the start, then 2, then 0 for "x".
TEST(UserDefaultsClient, ObserveStreamsStartWithTheCurrentValueAndCarryNoOldValue) {
  auto d = live();
  d.setInt(1, "obs.count");
  auto counts = d.observeInt({"obs.count"});
  auto names = d.observeString({"obs.name"});
  d.setInt(2, "obs.count");
  d.setAny(V("x"), "obs.count");  // reads as 0 through the Int property
  d.setAny(V("tavrel"), "obs.name");

  auto seen = platform::blockingWait(take(counts, 3));
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::int64_t> values;
  for (const auto& change : seen) {
    EXPECT_EQ(change.kind, platform::KeyValueChange::setting);
    EXPECT_FALSE(change.oldValue);
    EXPECT_FALSE(change.isPrior);
    // The -1 sets a change without a value apart from a real 0.
    values.push_back(change.newValue.value_or(-1));
  }
  EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 0}));
  auto named = platform::blockingWait(take(names, 2));
  ASSERT_EQ(named.size(), 2u);
  // obs.name was not set when observation began, so its first value is the empty string.
  EXPECT_EQ(named[0].newValue, "");
  EXPECT_EQ(named[1].newValue, "tavrel");

  // A dropped stream's observation is gone: later writes reach only live streams.
  { auto dropped = d.observeBool({"obs.flag"}); }
  auto flags = d.observeBool({"obs.flag"});
  d.setBool(true, "obs.flag");
  auto flagged = platform::blockingWait(take(flags, 2));
  // The first element is the value at the start of observation and the second is the write of
  // true.
  ASSERT_EQ(flagged.size(), 2u);
  EXPECT_EQ(flagged[1].newValue, true);
}

// Reads give neutral answers, writes go nowhere and the stream is finished from the start, each
// with one report in call order.
TEST(UserDefaultsClient, TheTestValueReportsEveryOperationAndChangesNothing) {
  platform::testing::IssueRecorder issues;
  UserDefaultsClient d = UserDefaultsClient::testValue();
  EXPECT_FALSE(d.object("k"));
  EXPECT_FALSE(d.bool_("k"));
  EXPECT_EQ(d.integer("k"), 0);
  EXPECT_EQ(d.double_("k"), 0.0);
  d.setBool(true, "unimplemented.key");
  d.register_({});
  auto stream = d.observeDouble({"k"});
  auto got = platform::blockingWait(take(stream, 1));
  EXPECT_TRUE(got.empty());  // already finished
  // Reads through the live client to show that setBool did not reach the real store. This read
  // adds no message to the list below.
  EXPECT_FALSE(live().object("unimplemented.key"));
  EXPECT_EQ(issues.messages(), (std::vector<std::string>{
                                   "Unimplemented: 'UserDefaultsClient.object'",
                                   "Unimplemented: 'UserDefaultsClient.bool'",
                                   "Unimplemented: 'UserDefaultsClient.integer'",
                                   "Unimplemented: 'UserDefaultsClient.double'",
                                   "Unimplemented: 'UserDefaultsClient.setBool'",
                                   "Unimplemented: 'UserDefaultsClient.register'",
                                   "Unimplemented: 'UserDefaultsClient.observeDouble'",
                               }));
}

}  // namespace
}  // namespace QuorKit
