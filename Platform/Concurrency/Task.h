#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/TaskContext.h"

namespace platform {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

// The outcome of a finished task: a value (or nothing) or an error.
template <class T>
class Result {
 public:
  void setValue(T value) { storage_.template emplace<1>(std::move(value)); }
  void setError(std::exception_ptr error) { storage_.template emplace<2>(std::move(error)); }
  bool hasValue() const { return storage_.index() != 0; }
  bool isError() const { return storage_.index() == 2; }
  std::exception_ptr error() const { return isError() ? std::get<2>(storage_) : nullptr; }
  T take() {
    if (storage_.index() == 2) std::rethrow_exception(std::get<2>(storage_));
    return std::move(std::get<1>(storage_));
  }
  T copy() const {
    if (storage_.index() == 2) std::rethrow_exception(std::get<2>(storage_));
    return std::get<1>(storage_);
  }

 private:
  std::variant<std::monostate, T, std::exception_ptr> storage_;
};

template <>
class Result<void> {
 public:
  void setValue() { done_ = true; }
  void setError(std::exception_ptr error) {
    done_ = true;
    error_ = std::move(error);
  }
  bool hasValue() const { return done_; }
  bool isError() const { return error_ != nullptr; }
  std::exception_ptr error() const { return error_; }
  void take() {
    if (error_) std::rethrow_exception(error_);
  }
  void copy() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool done_ = false;
  std::exception_ptr error_;
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::shared_ptr<TaskState> state;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
      auto continuation = handle.promise().continuation;
      return continuation ? continuation : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct TaskPromise : PromiseBase {
  Result<T> result;
  Task<T> get_return_object() noexcept;
  void unhandled_exception() noexcept { result.setError(std::current_exception()); }
  template <class U>
  void return_value(U&& value) {
    result.setValue(T(std::forward<U>(value)));
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Result<void> result;
  Task<void> get_return_object() noexcept;
  void unhandled_exception() noexcept { result.setError(std::current_exception()); }
  void return_void() noexcept { result.setValue(); }
};

// A coroutine that owns itself and is destroyed when it ends; starts when first resumed.
struct DetachedCoroutine {
  struct promise_type {
    DetachedCoroutine get_return_object() noexcept {
      return {std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

}  // namespace detail

// A lazy coroutine: nothing runs until it is awaited, spawned or passed to blockingWait.
// Awaiting a task runs it as part of the awaiting task (same cancellation, same locals).
// Dropping a task that never started destroys it without running it.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;
  using value_type = T;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  bool valid() const { return static_cast<bool>(handle_); }

  struct Awaiter {
    Handle handle;
    // Kept alive by whoever runs the awaiting coroutine (its spawn state or its resumer).
    TaskState* awaitingTask = nullptr;

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) {
      awaitingTask = detail::currentContext().task;
      auto& promise = handle.promise();
      TaskState* childTask = promise.state ? promise.state.get() : awaitingTask;
      if (!childTask) {
        // Awaited outside any task: give it a root of its own.
        promise.state = TaskState::make(currentTaskLocals());
        childTask = promise.state.get();
      }
      promise.continuation = awaiting;
      // The child runs now, by symmetric transfer, on this thread.
      detail::currentContext() = detail::CurrentContext{childTask, nullptr};
      return handle;
    }
    T await_resume() {
      // The child may have switched context (its own state, or a resumption elsewhere).
      detail::currentContext() = detail::CurrentContext{awaitingTask, nullptr};
      return handle.promise().result.take();
    }
  };

  Awaiter operator co_await() && {
    assert(handle_ && "awaiting an empty or consumed Task");
    return Awaiter{handle_, nullptr};
  }
  Awaiter operator co_await() & { return std::move(*this).operator co_await(); }

  // Runs this task inside `state` instead of the awaiting task's (task-local scopes, children).
  void setStateBeforeStart(std::shared_ptr<TaskState> state) {
    handle_.promise().state = std::move(state);
  }
  Handle release() { return std::exchange(handle_, nullptr); }

 private:
  void destroy() {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Shared between a spawned task's runner and its handles.
template <class T>
class SpawnState {
 public:
  explicit SpawnState(std::shared_ptr<TaskState> task) : task_(std::move(task)) {}

  const std::shared_ptr<TaskState>& task() const { return task_; }

  void complete(Result<T> result) {
    std::vector<std::function<void()>> observers;
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      finished_ = true;
      observers.swap(observers_);
    }
    for (auto& observer : observers) observer();
  }

  // Runs `observer` once the task has finished: at once (false returned) if it already has.
  bool onComplete(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    observers_.push_back(std::move(observer));
    return true;
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  auto copyResult() const {
    std::lock_guard lock(mutex_);
    return result_.copy();
  }
  auto takeResult() {
    std::lock_guard lock(mutex_);
    return result_.take();
  }
  std::exception_ptr error() const {
    std::lock_guard lock(mutex_);
    return result_.error();
  }

 private:
  std::shared_ptr<TaskState> task_;
  mutable std::mutex mutex_;
  bool finished_ = false;
  Result<T> result_;
  std::vector<std::function<void()>> observers_;
};

template <class T>
DetachedCoroutine runSpawned(Task<T> task, std::shared_ptr<SpawnState<T>> spawn) {
  Result<T> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      result.setValue();
    } else {
      result.setValue(co_await std::move(task));
    }
  } catch (...) {
    result.setError(std::current_exception());
  }
  spawn->complete(std::move(result));
}

}  // namespace detail

// A started task. Copies share the task; dropping every handle does not cancel it.
template <class T = void>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> spawn) : spawn_(std::move(spawn)) {}

  void cancel() const {
    if (spawn_) spawn_->task()->cancel();
  }
  bool isCancelled() const { return spawn_ && spawn_->task()->isCancelled(); }
  bool isFinished() const { return spawn_ && spawn_->finished(); }
  bool valid() const { return static_cast<bool>(spawn_); }

  // After isFinished(): the value, or the task's error rethrown.
  T result() const { return spawn_->copyResult(); }
  std::exception_ptr error() const { return spawn_->error(); }

  // Awaiting waits for the task to finish; cancelling the waiter does not cancel the task.
  struct Awaiter {
    std::shared_ptr<detail::SpawnState<T>> spawn;
    bool await_ready() const { return spawn->finished(); }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      auto resumer = detail::Resumer::capture(awaiting);
      auto owner = spawn;  // the frame holding `spawn` may be gone before onComplete returns
      return owner->onComplete([resumer] { resumer.resume(); });
    }
    T await_resume() { return spawn->copyResult(); }
  };
  Awaiter operator co_await() const { return Awaiter{spawn_}; }

  // Observes completion from plain code (runs at once when already finished).
  void onComplete(std::function<void()> observer) const {
    auto copy = observer;
    if (!spawn_->onComplete(std::move(observer))) copy();
  }

 private:
  std::shared_ptr<detail::SpawnState<T>> spawn_;
};

namespace detail {
// Readies `task` to run as the task `state`; resuming the returned handle starts it.
template <class T>
std::pair<std::coroutine_handle<>, TaskHandle<T>> prepareSpawn(Task<T> task,
                                                               std::shared_ptr<TaskState> state) {
  task.setStateBeforeStart(state);
  auto shared = std::make_shared<SpawnState<T>>(std::move(state));
  auto runner = runSpawned<T>(std::move(task), shared);
  return {runner.handle, TaskHandle<T>(std::move(shared))};
}

// The first resumption of a spawned task, owning its frame until then: an executor that drops
// the job unrun (one destroyed with jobs queued, as the Qt loop is when the program quits) frees
// a task that never began instead of leaking it. Nothing of the task has run, so nothing else
// refers to the frame.
class PendingStart final {
 public:
  explicit PendingStart(std::coroutine_handle<> handle) : handle_(handle) {}
  PendingStart(const PendingStart&) = delete;
  PendingStart& operator=(const PendingStart&) = delete;
  ~PendingStart() {
    if (handle_) handle_.destroy();
  }
  void run() { std::exchange(handle_, nullptr).resume(); }

 private:
  std::coroutine_handle<> handle_;
};

template <class T>
TaskHandle<T> postSpawn(Task<T> task, std::shared_ptr<TaskState> state, Executor& executor) {
  auto [start, handle] = prepareSpawn(std::move(task), state);
  // Shared because jobs are copyable; only one copy runs.
  auto pending = std::make_shared<PendingStart>(start);
  executor.post([pending, state] {
    ContextGuard guard(state.get());
    pending->run();
  });
  return handle;
}
}  // namespace detail

// Starts `task` on `executor` as a new top-level task. It inherits the locals (dependency
// overrides) of the code that spawns it but not its cancellation.
template <class T>
TaskHandle<T> spawn(Task<T> task, Executor& executor) {
  return detail::postSpawn(std::move(task), TaskState::make(currentTaskLocals()), executor);
}

// The same, but started at once on this thread, up to its first suspension, as though
// `executor` (whose thread this must be) had started it: for work that should get going before
// whatever its caller does next.
template <class T>
TaskHandle<T> spawnNow(Task<T> task, Executor& executor) {
  auto state = TaskState::make(currentTaskLocals());
  auto [start, handle] = detail::prepareSpawn(std::move(task), state);
  detail::ExecutorScope scope(&executor);
  detail::ContextGuard guard(state.get());
  start.resume();
  return handle;
}

// Starts `task` as a child of the current task (cancelled with it) on `executor`.
template <class T>
TaskHandle<T> spawnChild(Task<T> task, Executor& executor) {
  return detail::postSpawn(std::move(task),
                           TaskState::makeChild(currentTask(), currentTaskLocals()), executor);
}

// Runs `task` to completion from plain code on this thread and returns its value or rethrows
// its error. Work that hops to the main executor needs a main executor that something drains;
// when none is set, this loop serves as the main executor meanwhile. That serves one waiting
// thread at a time: the work of a second one would come back to this loop, which nobody drains
// once this call returns, so code that waits on several threads at once sets a main executor.
template <class T>
T blockingWait(Task<T> task) {
  // One loop per thread, living as long as the thread: a task that outlives this call may
  // still post to it.
  static thread_local auto loop = std::make_shared<RunLoopExecutor>();
  const bool becomeMain = !isMainExecutorSet();
  if (becomeMain) setMainExecutor(loop.get());
  struct RestoreMain {
    bool active;
    ~RestoreMain() {
      if (active) setMainExecutor(nullptr);
    }
  } restore{becomeMain};
  auto handle = spawn(std::move(task), *loop);
  // The task may finish on another executor: wake the loop so it sees that. The wake-up owns
  // the loop, since this call may see the task finished, return and end its thread while the
  // finishing thread is still posting it.
  handle.onComplete([wake = loop] { wake->post([] {}); });
  loop->runUntil([&] { return handle.isFinished(); });
  return handle.result();
}

// `co_await resumeOn(executor)` continues the current task on `executor`.
struct ResumeOnAwaiter {
  Executor& executor;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto resumer = detail::Resumer::capture(handle);
    resumer.executor = &executor;
    resumer.resume();
  }
  void await_resume() const noexcept {}
};
inline ResumeOnAwaiter resumeOn(Executor& executor) {
  return ResumeOnAwaiter{executor};
}
inline ResumeOnAwaiter resumeOnMain() {
  return ResumeOnAwaiter{mainExecutor()};
}

namespace detail {
// What both forms of Continuation share: the one-shot claim and the error path.
template <class T>
class ContinuationBase {
 public:
  struct State {
    std::atomic<bool> claimed{false};
    detail::Result<T> result;
    std::shared_ptr<detail::WaitNode> node;
    bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
  };
  explicit ContinuationBase(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void resumeThrowing(std::exception_ptr error) const {
    if (state_->claim()) {
      state_->result.setError(std::move(error));
      state_->node->fire(detail::WaitNode::woken);
    }
  }

 protected:
  template <class... V>
  void resumeWith(V&&... value) const {
    if (state_->claim()) {
      state_->result.setValue(std::forward<V>(value)...);
      state_->node->fire(detail::WaitNode::woken);
    }
  }

  std::shared_ptr<State> state_;
};
}  // namespace detail

// Suspends until `start` hands the continuation a result, exactly once; later resumes are
// ignored. This is how a completion-handler API becomes one suspension.
template <class T>
class Continuation : public detail::ContinuationBase<T> {
 public:
  using detail::ContinuationBase<T>::ContinuationBase;
  void resume(T value) const { this->resumeWith(std::move(value)); }
};

template <>
class Continuation<void> : public detail::ContinuationBase<void> {
 public:
  using detail::ContinuationBase<void>::ContinuationBase;
  void resume() const { this->resumeWith(); }
};

template <class T>
struct WithContinuationAwaiter {
  std::function<void(Continuation<T>)> start;
  std::shared_ptr<typename Continuation<T>::State> state;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    state = std::make_shared<typename Continuation<T>::State>();
    state->node = std::make_shared<detail::WaitNode>(detail::Resumer::capture(handle));
    auto keep = state;
    auto begin = std::move(start);
    begin(Continuation<T>(keep));  // may resume the awaiting coroutine on another thread
  }
  T await_resume() { return state->result.take(); }
};

template <class T = void>
WithContinuationAwaiter<T> withContinuation(std::function<void(Continuation<T>)> start) {
  return WithContinuationAwaiter<T>{std::move(start), nullptr};
}

// `co_await yieldNow()` lets other jobs of the current executor run first.
inline ResumeOnAwaiter yieldNow() {
  Executor* executor = currentExecutor();
  return ResumeOnAwaiter{executor ? *executor : mainExecutor()};
}

// Runs `body` as a child of the current task carrying `locals` (cancelled with its parent).
template <class T>
Task<T> withTaskLocals(TaskLocalsPtr locals, Task<T> body) {
  body.setStateBeforeStart(TaskState::makeChild(currentTask(), std::move(locals)));
  co_return co_await std::move(body);
}

}  // namespace platform
