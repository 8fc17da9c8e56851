/*
 * Checks how a property observation turned into an async stream delivers its records, then two
 * small helpers, clamp and assigningKeyPath. The stream tests set a starting value, open the
 * stream, usually change the value, and read the records back through take. The order matters,
 * because the value present when the stream opens is the old value of the next change or, with
 * initial delivery, the first record. Tests about waiting or cancelling drive a manual executor by
 * hand, so that nothing in them depends on timing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/KeyValueObservation.h"

namespace QuorKit {
namespace {

using platform::KeyValueChange;
using platform::keyValueObservingOptions;
using platform::ManualExecutor;
using platform::ObservableValues;
using platform::Task;
using Change = KeyValueObservedChange<int>;
using Stream = platform::AsyncStream<Change>;

// Reads through a pointer, so the caller must keep the stream alive until the task ends. The
// result is shorter than count if the stream ends first, which is why callers check the size or
// know that the records are there.
Task<std::vector<Change>> take(Stream* stream, int count) {
  std::vector<Change> out;
  for (int i = 0; i < count; ++i) {
    auto change = co_await stream->next();
    if (!change) break;
    out.push_back(*change);
  }
  co_return out;
}

TEST(ObserveAsStream, TheInitialRecordIsBufferedBeforeTheCallReturns) {
  ObservableValues object;
  object.setValue("count", 3);
  auto stream = observeAsStream<int>(object, "count", keyValueObservingOptions(5));
  // Changed before anything is read: were the first record built on the first read, it would carry
  // 4 instead of 3.
  object.setValue("count", 4);
  auto changes = platform::blockingWait(take(&stream, 2));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, KeyValueChange::setting);
  EXPECT_EQ(changes[0].newValue, 3);
  EXPECT_EQ(changes[0].oldValue, std::nullopt);
  EXPECT_EQ(changes[1].newValue, 4);
}

TEST(ObserveAsStream, WithoutInitialNothingArrivesUntilAChange) {
  ManualExecutor executor;
  ObservableValues object;
  object.setValue("count", 1);
  auto stream = observeAsStream<int>(object, "count", keyValueObservingOptions(1));
  auto consumer = platform::spawn(take(&stream, 1), executor);
  // Brings the consumer to its wait for a record. Without this run it might not have started, and
  // being unfinished would prove nothing.
  executor.runUntilIdle();
  EXPECT_FALSE(consumer.isFinished());
  object.setValue("count", 2);
  executor.runUntilIdle();
  ASSERT_TRUE(consumer.isFinished());
  EXPECT_EQ(consumer.result()[0].newValue, 2);
}

TEST(ObserveAsStream, RecordsCarryOnlyWhatTheOptionsAskFor) {
  struct Case {
    const char* name;
    unsigned options;
    // Runs parallel to prior, with one entry for each expected record, as an old and new pair.
    std::vector<std::pair<std::optional<int>, std::optional<int>>> oldAndNew;
    std::vector<bool> prior;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"old only",   2,  {{1, std::nullopt}},                {false}},
      {"new only",   1,  {{std::nullopt, 2}},                {false}},
      {"neither",    0,  {{std::nullopt, std::nullopt}},     {false}},
      {"prior",      11, {{1, std::nullopt}, {1, 2}},        {true, false}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ObservableValues object;
    object.setValue("count", 1);
    auto stream = observeAsStream<int>(object, "count", keyValueObservingOptions(c.options));
    object.setValue("count", 2);
    // The number of records depends on the options. With 11, the one change from 1 to 2 gives a
    // prior record with old 1 and no new value, then a second with old 1 and new 2.
    auto changes = platform::blockingWait(take(&stream, static_cast<int>(c.prior.size())));
    // Stops here on a mismatch, since the loop below indexes the expected lists by the received
    // records.
    ASSERT_EQ(changes.size(), c.prior.size()) << c.name;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].oldValue, c.oldAndNew[i].first) << c.name;
      EXPECT_EQ(changes[i].newValue, c.oldAndNew[i].second) << c.name;
      EXPECT_EQ(changes[i].isPrior, c.prior[i]) << c.name;
    }
  }
}

// The new value is an optional within an optional: the outer one tells whether the record carries
// a new value, the inner one is the property's own, possibly empty, value. Options 5 and 4 both
// send a first record, but only 5 fills the outer one.
TEST(ObserveAsStream, APropertyHoldingNoneIsAPresentValueThatHoldsNone) {
  using App = std::optional<std::string>;
  ObservableValues workspace;
  workspace.setValue("frontmostApplication", App{});
  auto withNew =
      observeAsStream<App>(workspace, "frontmostApplication", keyValueObservingOptions(5));
  auto withoutNew =
      observeAsStream<App>(workspace, "frontmostApplication", keyValueObservingOptions(4));
  auto present = platform::blockingWait(
      [](platform::AsyncStream<KeyValueObservedChange<App>>* s) -> Task<std::optional<App>> {
        co_return (co_await s->next())->newValue;
      }(&withNew));
  auto absent = platform::blockingWait(
      [](platform::AsyncStream<KeyValueObservedChange<App>>* s) -> Task<std::optional<App>> {
        co_return (co_await s->next())->newValue;
      }(&withoutNew));
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, std::nullopt);
  EXPECT_FALSE(absent.has_value());
}

TEST(ObserveAsStream, CancellingTheConsumerRemovesTheObservationAndLeavesOthers) {
  ManualExecutor executor;
  ObservableValues object;
  object.setValue("count", 0);
  auto ended =
      std::make_unique<Stream>(observeAsStream<int>(object, "count", keyValueObservingOptions(1)));
  auto kept = observeAsStream<int>(object, "count", keyValueObservingOptions(1));
  // Asks for five records while none is due, so the consumer is still waiting when it is
  // cancelled.
  auto consumer = platform::spawn(take(ended.get(), 5), executor);
  executor.runUntilIdle();
  EXPECT_EQ(object.observerCount("count"), 2u);
  consumer.cancel();
  executor.runUntilIdle();
  EXPECT_TRUE(consumer.isFinished());
  // The ended stream object still exists here, so it is the cancellation that took the count from
  // 2 to 1, not the stream's destruction.
  EXPECT_EQ(object.observerCount("count"), 1u);

  object.setValue("count", 9);
  EXPECT_EQ(platform::blockingWait(take(&kept, 1))[0].newValue, 9);
  ended.reset();
  kept = Stream();  // dropping the stream ends it too
  EXPECT_EQ(object.observerCount("count"), 0u);
}

TEST(ObserveAsStream, TheStreamHoldsNoReferenceToTheObject) {
  auto object = std::make_unique<ObservableValues>();
  object->setValue("count", 1);
  auto stream = observeAsStream<int>(*object, "count", keyValueObservingOptions(5));
  object.reset();  // the stream does not keep it alive, nor break when it goes
  // Asks for one record, the initial one, which was buffered before the object went away.
  auto changes = platform::blockingWait(take(&stream, 1));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].newValue, 1);
}

TEST(ObserveAsStream, AValueOfAnotherTypeIsReportedAndLeftAbsent) {
  // Created before the stream, because the mismatch is already found when the initial record is
  // made.
  platform::testing::IssueRecorder recorder;
  ObservableValues object;
  object.setValue("count", std::string("not a number"));
  auto stream = observeAsStream<int>(object, "count", keyValueObservingOptions(5));
  auto changes = platform::blockingWait(take(&stream, 1));
  // The record still arrives; just its value is missing.
  EXPECT_EQ(changes[0].newValue, std::nullopt);
  EXPECT_EQ(recorder.messages().size(), 1u);
}

TEST(Clamp, HoldsTheSecondBetweenTheFirstAndTheThird) {
  struct Case {
    // The expected results match max(low, min(value, high)). For 10, 5, 0 that is min(5, 0) = 0,
    // then max(10, 0) = 10; applying the bounds the other way round would give 0.
    int low, value, high, expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {0, -5, 10,  0},   // below the range
      {0, 15, 10, 10},   // above the range
      {0,  5, 10,  5},   // inside
      {10, 5,  0, 10},   // first above third: the first
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(clamp(c.low, c.value, c.high), c.expected)
        << c.low << " " << c.value << " " << c.high;
  }
}

TEST(AssigningKeyPath, SetsThePropertyAndReturnsTheSameInstance) {
  struct Settings {
    int width = 0;
  } settings;
  auto& returned = assigningKeyPath(settings, &Settings::width, 640);
  // Compares addresses, because a copy with an equal width would not do.
  EXPECT_EQ(&returned, &settings);
  EXPECT_EQ(settings.width, 640);
}

}  // namespace
}  // namespace QuorKit
