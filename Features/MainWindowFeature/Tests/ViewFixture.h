#pragma once

#include <QApplication>
#include <memory>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Store/Store.h"
#include "TestSupport/QtApp.h"

namespace viewtest {

// On the display when there is one.
inline QApplication& app() {
  return testsupport::qtApplication("WindowViewTests", !qEnvironmentVariableIsEmpty("DISPLAY"));
}

// A store over a feature's reducer that also keeps every action it was sent, in order.
template <class Feature>
struct RecordingStore {
  using State = typename Feature::State;
  using Action = typename Feature::Action;
  platform::ManualExecutor executor;
  std::shared_ptr<std::vector<Action>> actions = std::make_shared<std::vector<Action>>();
  platform::Store<State, Action> store;

  explicit RecordingStore(State initial)
      : store(
            std::move(initial),
            [log = actions](State& state, const Action& action) {
              log->push_back(action);
              return Feature::reduce(state, action);
            },
            platform::StoreOptions{&executor, {}}) {}
};

}  // namespace viewtest
