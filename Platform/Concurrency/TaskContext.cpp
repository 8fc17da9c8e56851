/*
 * Tracks which task and task-local values are current on each thread, and carries them across
 * suspensions and cancellation. A suspending coroutine is captured in a Resumer with its task and
 * executor; resuming posts it back there, under a ContextGuard that installs the task for the run.
 * Cancelling a TaskState runs its registered callbacks, which is how it reaches child tasks and
 * armed WaitNodes. A WaitNode lets wake-up and cancellation compete, so that one of them resumes
 * the coroutine.
 */
#include "Platform/Concurrency/TaskContext.h"

#include <vector>

namespace platform {
namespace {
thread_local detail::CurrentContext tlsContext;
}  // namespace

bool isCancellationError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::shared_ptr<const void> TaskLocals::get(const void* key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : it->second;
}

std::shared_ptr<const TaskLocals> TaskLocals::with(const void* key,
                                                   std::shared_ptr<const void> value) const {
  // Copy on write: code already holding the old locals keeps seeing its own values.
  auto copy = std::make_shared<TaskLocals>(*this);
  copy->values_[key] = std::move(value);
  return copy;
}

CancellationRegistration::CancellationRegistration(std::weak_ptr<TaskState> task, std::uint64_t id)
    : task_(std::move(task)), id_(id) {}

// Id 0 marks an empty registration, so the moved-from object's destructor unregisters nothing.
CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : task_(std::move(other.task_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    task_ = std::move(other.task_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationRegistration::~CancellationRegistration() {
  reset();
}

void CancellationRegistration::reset() {
  if (id_ == 0) return;
  if (auto task = task_.lock()) task->unregister(id_);
  task_.reset();
  id_ = 0;
}

std::shared_ptr<TaskState> TaskState::make(TaskLocalsPtr locals) {
  return std::make_shared<TaskState>(std::move(locals));
}

std::shared_ptr<TaskState> TaskState::makeChild(const std::shared_ptr<TaskState>& parent,
                                                TaskLocalsPtr locals) {
  auto child = make(std::move(locals));
  if (!parent) return child;
  // Held weakly so that the parent's callback list does not keep a finished child alive.
  std::weak_ptr<TaskState> weakChild = child;
  auto link = parent->tryOnCancel([weakChild] {
    if (auto strong = weakChild.lock()) strong->cancel();
  });
  if (link) {
    child->parentLink_ = std::move(*link);
  } else {
    // No link means the parent was already cancelled, so the child starts out cancelled.
    child->cancel();
  }
  return child;
}

void TaskState::cancel() {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    // The flag flips under the mutex tryOnCancel holds, so a callback is either in the swapped map
    // or refused, never lost. A second cancel stops here.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  // Run without the lock, since a callback may call back into this task. Unregistering no longer
  // stops a callback once it has been swapped out.
  for (auto& [id, callback] : callbacks) callback();
}

std::optional<CancellationRegistration> TaskState::tryOnCancel(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load(std::memory_order_acquire)) return std::nullopt;
  auto id = nextId_++;
  callbacks_.emplace(id, std::move(callback));
  return CancellationRegistration(weak_from_this(), id);
}

void TaskState::unregister(std::uint64_t id) {
  std::function<void()> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    removed = std::move(it->second);
    callbacks_.erase(it);
  }
  // `removed` is destroyed outside the lock: its captures may own other task states.
}

std::shared_ptr<TaskState> currentTask() {
  auto* task = tlsContext.task;
  return task ? task->shared_from_this() : nullptr;
}

bool isCancelled() {
  auto* task = tlsContext.task;
  return task && task->isCancelled();
}

void checkCancellation() {
  if (isCancelled()) throw CancellationError();
}

TaskLocalsPtr currentTaskLocals() {
  if (tlsContext.scopeLocals) return *tlsContext.scopeLocals;
  return tlsContext.task ? tlsContext.task->locals() : nullptr;
}

namespace detail {

CurrentContext& currentContext() {
  return tlsContext;
}

ContextGuard::ContextGuard(TaskState* task) : saved_(tlsContext) {
  tlsContext = CurrentContext{task, nullptr};
}

ContextGuard::~ContextGuard() {
  tlsContext = saved_;
}

Resumer Resumer::capture(std::coroutine_handle<> handle) {
  return Resumer{handle, currentTask(), currentExecutor()};
}

void Resumer::resume() const {
  if (executor) {
    // Captures copies rather than `this`: the queued job keeps the task alive even if the Resumer
    // is gone.
    executor->post([handle = handle, task = task] {
      ContextGuard guard(task.get());
      handle.resume();
    });
  } else {
    // With no executor the coroutine runs inside this call, on the caller's thread.
    ContextGuard guard(task.get());
    handle.resume();
  }
}

bool WaitNode::fire(Outcome outcome) {
  int expected = pending;
  // Only the first outcome replaces `pending`: if `woken` wins, a later `cancelled` gets false and
  // does not resume the coroutine again.
  if (!outcome_.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel)) {
    return false;
  }
  resumer_.resume();
  return true;
}

// Settles the outcome without resuming, which is left to the caller.
bool WaitNode::claim(Outcome outcome) {
  int expected = pending;
  return outcome_.compare_exchange_strong(expected, outcome, std::memory_order_acq_rel);
}

// False means the task is already cancelled and `onCancel` will not run; without a task there is
// nothing to arm.
bool WaitNode::armCancellation(std::function<void()> onCancel) {
  auto task = currentTask();
  if (!task) return true;
  if (task->isCancelled()) return false;
  std::weak_ptr<WaitNode> weakSelf = weak_from_this();
  auto registration = task->tryOnCancel([weakSelf, onCancel = std::move(onCancel)] {
    auto self = weakSelf.lock();
    if (!self) return;
    // Runs even if a wake-up has already won, because the outcome is only contested in fire().
    if (onCancel) onCancel();
    self->fire(cancelled);
  });
  if (!registration) return false;
  std::lock_guard lock(setupMutex_);
  registration_ = std::move(*registration);
  return true;
}

void WaitNode::disarm() {
  // Outlives the locked block, so unregistering, which takes the task's mutex, happens after
  // `setupMutex_` is released.
  std::optional<CancellationRegistration> registration;
  {
    std::lock_guard lock(setupMutex_);
    registration.swap(registration_);
  }
}

}  // namespace detail
}  // namespace platform
