#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"

namespace platform {

namespace detail {

template <class T>
struct GroupOutcome {
  Result<T> result;
};

// Completion queue of a group. Waiting on it is not a cancellation point: a group always
// collects its children, even when its own task is cancelled.
template <class T>
class GroupState {
 public:
  void push(Result<T> result) {
    std::shared_ptr<WaitNode> waiter;
    {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(result));
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->fire(WaitNode::woken);
  }

  struct Awaiter {
    std::shared_ptr<GroupState> state;
    std::optional<Result<T>> taken;
    bool await_ready() { return state->tryTake(taken); }
    bool await_suspend(std::coroutine_handle<> handle) {
      auto node = std::make_shared<WaitNode>(Resumer::capture(handle));
      // A local owner: once the waiter is installed the frame holding `state` may go.
      auto group = state;
      std::lock_guard lock(group->mutex_);
      if (!group->done_.empty()) return false;
      group->waiter_ = std::move(node);
      return true;
    }
    Result<T> await_resume() {
      if (!taken) state->tryTake(taken);
      return std::move(*taken);
    }
  };

  bool tryTake(std::optional<Result<T>>& out) {
    std::lock_guard lock(mutex_);
    if (done_.empty()) return false;
    out.emplace(std::move(done_.front()));
    done_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<Result<T>> done_;
  std::shared_ptr<WaitNode> waiter_;
};

template <class T>
Task<void> runGroupChild(Task<T> child, std::shared_ptr<GroupState<T>> group) {
  Result<T> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(child);
      result.setValue();
    } else {
      result.setValue(co_await std::move(child));
    }
  } catch (...) {
    result.setError(std::current_exception());
  }
  group->push(std::move(result));
}

template <class T>
Task<void> fillSlot(Task<T> task, std::optional<T>* slot) {
  slot->emplace(co_await std::move(task));
}

}  // namespace detail

// Child tasks that run concurrently and are collected by the task that owns the group.
// Children are cancelled with the owning task. Before the group goes away its owner must
// collect them (waitForAll), which withTaskGroup does; destroying a group with running
// children cancels them and leaves them to finish on their own.
template <class T>
class TaskGroup {
 public:
  explicit TaskGroup(Executor* executor = nullptr)
      : executor_(executor ? executor : currentExecutor()),
        state_(std::make_shared<detail::GroupState<T>>()) {
    if (!executor_) executor_ = &backgroundExecutor();
  }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { cancelAll(); }

  // Starts `child` at once as a child of the current task.
  void addTask(Task<T> child) {
    handles_.push_back(spawnChild(detail::runGroupChild<T>(std::move(child), state_), *executor_));
    ++added_;
  }

  void cancelAll() {
    for (auto& handle : handles_) handle.cancel();
  }

  bool isEmpty() const { return collected_ == added_; }

  // The next child to finish, in completion order: its value (or its error rethrown), or
  // std::nullopt when every child has been collected.
  Task<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> next() {
    using Out = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    if (collected_ == added_) co_return std::nullopt;
    // Named, not a braced temporary: g++ 12 destroys braced temporaries of a co_await twice.
    typename detail::GroupState<T>::Awaiter awaiter{state_, std::nullopt};
    auto result = co_await awaiter;
    ++collected_;
    if constexpr (std::is_void_v<T>) {
      result.take();
      co_return Out{};
    } else {
      co_return result.take();
    }
  }

  // Collects every child. The first error cancels the other children and is rethrown after
  // all of them have finished.
  Task<void> waitForAll() {
    std::exception_ptr first;
    while (collected_ != added_) {
      typename detail::GroupState<T>::Awaiter awaiter{state_, std::nullopt};
      auto result = co_await awaiter;
      ++collected_;
      if (result.isError() && !first) {
        first = result.error();
        cancelAll();
      }
    }
    handles_.clear();
    if (first) std::rethrow_exception(first);
  }

 private:
  Executor* executor_;
  std::shared_ptr<detail::GroupState<T>> state_;
  std::vector<TaskHandle<void>> handles_;
  std::size_t added_ = 0;
  std::size_t collected_ = 0;
};

// Runs `body` with a fresh group and collects every child before returning, also when `body`
// throws (the children are then cancelled).
template <class T, class R>
Task<R> withTaskGroup(std::function<Task<R>(TaskGroup<T>&)> body, Executor* executor = nullptr) {
  TaskGroup<T> group(executor);
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await body(group);
      value.emplace();
    } else {
      value.emplace(co_await body(group));
    }
  } catch (...) {
    failure = std::current_exception();
    group.cancelAll();
  }
  std::exception_ptr childFailure;
  try {
    co_await group.waitForAll();
  } catch (...) {
    childFailure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  if (childFailure) std::rethrow_exception(childFailure);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

// Runs every task concurrently; the results come back in the order of `tasks`. The first
// error cancels the others and is rethrown once all have finished.
template <class T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> whenAll(
    std::vector<Task<T>> tasks, Executor* executor = nullptr) {
  if constexpr (std::is_void_v<T>) {
    TaskGroup<void> group(executor);
    for (auto& task : tasks) group.addTask(std::move(task));
    co_await group.waitForAll();
  } else {
    // Not named "slots": Qt defines that word as a macro.
    std::vector<std::optional<T>> cells(tasks.size());
    TaskGroup<void> group(executor);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      group.addTask(detail::fillSlot<T>(std::move(tasks[i]), cells.data() + i));
    }
    co_await group.waitForAll();
    std::vector<T> results;
    results.reserve(cells.size());
    for (auto& slot : cells) results.push_back(std::move(*slot));
    co_return results;
  }
}

// One stream of the elements of all `streams`, each stream's order kept. It finishes when all
// of them have; ending it ends every source (their termination handlers run).
template <class T>
AsyncStream<T> merge(std::vector<AsyncStream<T>> streams, Executor* executor = nullptr) {
  Executor& runOn =
      executor ? *executor : (currentExecutor() ? *currentExecutor() : backgroundExecutor());
  auto sources = std::make_shared<std::vector<AsyncStream<T>>>(std::move(streams));
  return streamFromTask<AsyncStream<T>>(
      runOn, [sources](typename AsyncStream<T>::Continuation out) -> Task<void> {
        TaskGroup<void> group;
        for (auto& source : *sources) {
          group.addTask(
              [](AsyncStream<T>* in, typename AsyncStream<T>::Continuation sink) -> Task<void> {
                while (auto element = co_await in->next()) sink.yield(std::move(*element));
              }(&source, out));
        }
        co_await group.waitForAll();
      });
}

}  // namespace platform
