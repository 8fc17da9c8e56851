#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Executor.h"

namespace platform {

// Thrown by cancellation points of a cancelled task. It ends work, it is not a failure: do not
// log it or show it to the user.
class CancellationError final : public std::exception {
 public:
  const char* what() const noexcept override { return "CancellationError"; }
};

bool isCancellationError(const std::exception_ptr& error);

// For the catch (...) block of a task: a cancellation goes on up, any other error is handed to
// `handle` as a std::exception_ptr.
template <class Handle>
void unlessCancelled(Handle&& handle) {
  auto error = std::current_exception();
  if (isCancellationError(error)) throw;
  std::forward<Handle>(handle)(error);
}

// Immutable values that travel with a task into the tasks it awaits and spawns (the dependency
// overrides live here). Keys are addresses owned by whoever defines the value.
class TaskLocals final {
 public:
  std::shared_ptr<const void> get(const void* key) const;
  std::shared_ptr<const TaskLocals> with(const void* key, std::shared_ptr<const void> value) const;

 private:
  std::map<const void*, std::shared_ptr<const void>> values_;
};
using TaskLocalsPtr = std::shared_ptr<const TaskLocals>;

class TaskState;

// Keeps a cancellation callback registered; unregisters on destruction. The callback may still
// be running on another thread when the destructor returns, so it must only touch state it
// co-owns.
class CancellationRegistration final {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::weak_ptr<TaskState> task, std::uint64_t id);
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration();
  void reset();

 private:
  std::weak_ptr<TaskState> task_;
  std::uint64_t id_ = 0;
};

// Cancellation and locals of one task. Awaiting a Task runs it within the awaiting task's state;
// spawned tasks and task-group children get their own.
class TaskState final : public std::enable_shared_from_this<TaskState> {
 public:
  static std::shared_ptr<TaskState> make(TaskLocalsPtr locals);
  // A child is cancelled when its parent is (at once, if the parent already is).
  static std::shared_ptr<TaskState> makeChild(const std::shared_ptr<TaskState>& parent,
                                              TaskLocalsPtr locals);

  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Idempotent. Callbacks run on the calling thread, outside any lock of this state.
  void cancel();
  // Registers `callback` for cancellation. When the task is already cancelled nothing is
  // registered and std::nullopt is returned: the caller must act on the cancellation itself
  // (this keeps callbacks from running inline while a coroutine is suspending).
  std::optional<CancellationRegistration> tryOnCancel(std::function<void()> callback);

  const TaskLocalsPtr& locals() const { return locals_; }

  explicit TaskState(TaskLocalsPtr locals) : locals_(std::move(locals)) {}

 private:
  friend class CancellationRegistration;
  void unregister(std::uint64_t id);

  std::atomic<bool> cancelled_{false};
  TaskLocalsPtr locals_;
  std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::optional<CancellationRegistration> parentLink_;
};

// The task running on this thread, or null outside tasks.
std::shared_ptr<TaskState> currentTask();
// True when the current task has been cancelled; false outside tasks.
bool isCancelled();
// Throws CancellationError when the current task has been cancelled.
void checkCancellation();
// The locals visible here: a synchronous scope's, else the current task's, else null.
TaskLocalsPtr currentTaskLocals();

namespace detail {

struct CurrentContext {
  TaskState* task = nullptr;
  const TaskLocalsPtr* scopeLocals = nullptr;
};
CurrentContext& currentContext();

// Makes `task` current while a coroutine of it runs; a synchronous locals scope of the resuming
// code must not leak into the resumed task.
class ContextGuard final {
 public:
  explicit ContextGuard(TaskState* task);
  ~ContextGuard();
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  CurrentContext saved_;
};

// Runs `body` with `locals` visible to currentTaskLocals() on this thread.
template <class F>
decltype(auto) withScopeLocals(const TaskLocalsPtr& locals, F&& body) {
  auto& context = currentContext();
  struct Restore {
    CurrentContext& context;
    const TaskLocalsPtr* previous;
    ~Restore() { context.scopeLocals = previous; }
  } restore{context, context.scopeLocals};
  context.scopeLocals = &locals;
  return std::forward<F>(body)();
}

// Resumes a suspended coroutine in its task's context, on the executor it was suspended on.
struct Resumer {
  std::coroutine_handle<> handle;
  std::shared_ptr<TaskState> task;
  Executor* executor = nullptr;

  static Resumer capture(std::coroutine_handle<> handle);
  void resume() const;
};

// One suspension that exactly one of several parties (a producer, a timer, a canceller) ends.
// The registration lives here rather than in the awaiter because the winner may resume the
// coroutine on another thread before await_suspend has returned.
class WaitNode final : public std::enable_shared_from_this<WaitNode> {
 public:
  enum Outcome : int { pending = 0, woken = 1, cancelled = 2 };

  explicit WaitNode(Resumer resumer) : resumer_(std::move(resumer)) {}

  // True when this call ended the wait (and resumed the coroutine).
  bool fire(Outcome outcome);
  // Ends the wait without resuming: for the suspending side itself, which then does not suspend.
  bool claim(Outcome outcome);
  Outcome outcome() const { return static_cast<Outcome>(outcome_.load(std::memory_order_acquire)); }

  // Registers a cancellation of the current task that fires this node with `cancelled` after
  // running `onCancel`. False when the task is already cancelled (nothing registered).
  bool armCancellation(std::function<void()> onCancel = {});
  // Called from await_resume: drops the registration.
  void disarm();

  std::mutex& setupMutex() { return setupMutex_; }

 private:
  Resumer resumer_;
  std::atomic<int> outcome_{pending};
  std::mutex setupMutex_;
  std::optional<CancellationRegistration> registration_;
};

}  // namespace detail
}  // namespace platform
