#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/IssueReporting.h"
#include "Platform/Store/Store.h"

namespace platform {

// A store for tests. Effects run on its own ManualExecutor (the main executor while it lives,
// unless the test set one), drained after every send and before every receive. It fails the
// test when:
//  - a send or receive changes the state other than its expectation says (no expectation: the
//    state must not change);
//  - an action that an effect sent is not received, in order, with receive();
//  - an effect is still running at finish() or at the end of the test.
template <class State, class Action>
class TestStore final {
 public:
  using Expectation = std::function<void(State&)>;

  TestStore(State initial, Reducer<State, Action> reducer, DependencySetup dependencies = {},
            SourceLocation location = SourceLocation::current())
      : location_(location) {
    becameMain_ = !isMainExecutorSet();
    if (becameMain_) setMainExecutor(&executor_);
    core_ = std::make_shared<detail::StoreCore<State, Action>>(
        std::move(initial), std::move(reducer), executor_, std::move(dependencies));
    core_->onReduced = [this](detail::ReductionRecord<State, Action> record) {
      if (record.fromEffect) {
        received_.push_back(std::move(record));
      } else {
        sent_ = std::move(record);
      }
    };
  }

  ~TestStore() {
    if (!finished_) finish(location_);
    core_->onReduced = nullptr;
    core_->cancelAll();
    executor_.runUntilIdle();
    if (becameMain_) setMainExecutor(nullptr);
  }

  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  void send(Action action, Expectation expectation = nullptr,
            SourceLocation location = SourceLocation::current()) {
    if (!received_.empty()) {
      fail(location,
           "Must handle " + std::to_string(received_.size()) +
               " received action(s) before sending an action; unhandled: " + describeReceived());
      received_.clear();
    }
    sent_.reset();
    core_->send(std::move(action));
    if (sent_) check(*sent_, expectation, location, "send");
    executor_.runUntilIdle();
  }

  // The next action that an effect sent must equal `expected`.
  void receive(const Action& expected, Expectation expectation = nullptr,
               SourceLocation location = SourceLocation::current()) {
    auto record = nextReceived(location);
    if (!record) return;
    if (!(record->action == expected)) {
      fail(location,
           "Received an unexpected action.\n  expected: " + ::testing::PrintToString(expected) +
               "\n  received: " + ::testing::PrintToString(record->action));
    }
    check(*record, expectation, location, "receive");
  }

  // The next action that an effect sent must be of the alternative `Case`.
  template <class Case>
  void receive(Expectation expectation = nullptr,
               SourceLocation location = SourceLocation::current()) {
    auto record = nextReceived(location);
    if (!record) return;
    if (!std::holds_alternative<Case>(record->action)) {
      fail(location,
           "Received an action of another case: " + ::testing::PrintToString(record->action));
    }
    check(*record, expectation, location, "receive");
  }

  // Asserts that nothing is left: no unreceived action, no running effect.
  void finish(SourceLocation location = SourceLocation::current()) {
    finished_ = true;
    executor_.runUntilIdle();
    if (!received_.empty()) {
      fail(location, "The store received " + std::to_string(received_.size()) +
                         " action(s) that the test did not assert: " + describeReceived());
      received_.clear();
    }
    if (const auto running = core_->effectsInFlight(); running > 0) {
      fail(location, std::to_string(running) +
                         " effect(s) still running at the end of the test; they must finish or "
                         "be cancelled first");
    }
    core_->cancelAll();
    executor_.runUntilIdle();
  }

  // Drops the received actions that the test does not care about.
  void skipReceivedActions() {
    executor_.runUntilIdle();
    received_.clear();
  }

  const State& state() const { return core_->state(); }
  ManualExecutor& executor() { return executor_; }
  std::size_t effectsInFlight() const { return core_->effectsInFlight(); }
  // A store over the same state, for scoping in tests.
  Store<State, Action> store() const {
    auto* raw = core_.get();
    return Store<State, Action>(
        core_, core_, [raw]() -> const State& { return raw->state(); },
        [raw](Action action) { raw->send(std::move(action)); });
  }

 private:
  using Record = detail::ReductionRecord<State, Action>;

  std::optional<Record> nextReceived(const SourceLocation& location) {
    executor_.runUntilIdle();
    if (received_.empty()) {
      fail(location, "Expected to receive an action, but received none");
      return std::nullopt;
    }
    Record record = std::move(received_.front());
    received_.pop_front();
    return record;
  }

  void check(const Record& record, const Expectation& expectation, const SourceLocation& location,
             const char* what) {
    State expected = record.before;
    if (expectation) expectation(expected);
    if (expected == record.after) return;
    fail(location, std::string("State after ") + what + " of " +
                       ::testing::PrintToString(record.action) +
                       (expectation ? " differs from the expectation"
                                    : " changed, but no change was expected") +
                       ".\n  expected: " + ::testing::PrintToString(expected) +
                       "\n  actual:   " + ::testing::PrintToString(record.after));
  }

  std::string describeReceived() const {
    std::string out;
    for (const auto& record : received_) out += "\n  " + ::testing::PrintToString(record.action);
    return out;
  }

  static void fail(const SourceLocation& location, const std::string& message) {
    ADD_FAILURE_AT(location.file_name(), static_cast<int>(location.line())) << message;
  }

  SourceLocation location_;
  ManualExecutor executor_;
  bool becameMain_ = false;
  bool finished_ = false;
  std::shared_ptr<detail::StoreCore<State, Action>> core_;
  std::optional<Record> sent_;
  std::deque<Record> received_;
};

}  // namespace platform
