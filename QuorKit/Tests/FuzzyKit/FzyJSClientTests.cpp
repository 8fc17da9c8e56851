/*
 * Checks the client that puts the fuzzy scorer behind a replaceable dependency. The test value
 * must report each call and return neutral results, while the live value must agree with the
 * scorer's own functions. The last test installs the live value and looks it up again.
 */
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"

#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Testing.h"

#include <gtest/gtest.h>

namespace QuorKit {
namespace {

TEST(FzyJSClient, TestValueReportsAndReturnsNeutralValues) {
  platform::testing::IssueRecorder recorder;
  const FzyJSClient client = platform::dependency<FzyJSClient>();
  EXPECT_EQ(client.score("fb", "foo-bar"), 0.0);
  EXPECT_TRUE(client.ranges("fb", "foo-bar").empty());
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"Unimplemented: 'FzyJSClient.score'",
                                                           "Unimplemented: 'FzyJSClient.ranges'"}));
}

TEST(FzyJSClient, LiveValueSharesOneService) {
  const FzyJSClient first = FzyJSClient::liveValue();
  const FzyJSClient second = FzyJSClient::liveValue();
  EXPECT_EQ(first.score("fb", "foo-bar"), FzyJS::score("fb", "foo-bar"));
  // Ranges are byte offsets with the end excluded: f is at 0 and b at 4 in "foo-bar".
  EXPECT_EQ(second.ranges("fb", "foo-bar"), (std::vector<TextRange>{{0, 1}, {4, 5}}));
  // A live miss gives the scorer's minimum, whereas the test value above returns 0.0.
  EXPECT_EQ(first.score("zz", "foo-bar"), FzyJS::scoreMin);
}

// A ranking scores through scoreOnce: the same score as the remembered one, a miss included.
TEST(FzyJSClient, ScoreOnceIsTheScore) {
  const FzyJSClient client = FzyJSClient::liveValue();
  const std::pair<const char*, const char*> pairs[] = {
      {"fb", "foo-bar"}, {"zz", "foo-bar"}, {"ab", "ab"}, {"item", "generated item 12"}, {"", "x"}};
  for (const auto& [filter, candidate] : pairs) {
    EXPECT_EQ(
        client.scoreOnce(filter, FzyJS::prepare(filter), candidate, FzyJS::prepare(candidate)),
        client.score(filter, candidate))
        << filter << " / " << candidate;
  }
}

// Equal lengths give the maximum score, which tells the installed live value from the test value's
// 0.0.
TEST(FzyJSClient, IsRegisteredUnderItsKey) {
  platform::withDependencies(
      [](platform::DependencyValues& values) { values.set<FzyJSClient>(FzyJSClient::liveValue()); },
      [] { EXPECT_EQ(platform::dependency<FzyJSClient>().score("ab", "ab"), FzyJS::scoreMax); });
  EXPECT_EQ(FzyJSClient::registryKey, "fzyJS");
}

}  // namespace
}  // namespace QuorKit
