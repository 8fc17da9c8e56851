#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskContext.h"

namespace platform {

namespace detail {

enum class StreamTermination { finished, cancelled };

// Shared by a stream and its continuations. Unbounded: yield never waits for the consumer.
template <class T>
class StreamState {
 public:
  using Handler = std::function<void(StreamTermination)>;
  enum class YieldResult { enqueued, terminated };

  YieldResult yield(T value) {
    std::shared_ptr<WaitNode> waiter;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return YieldResult::terminated;
      buffer_.push_back(std::move(value));
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->fire(WaitNode::woken);
    return YieldResult::enqueued;
  }

  // Buffered elements stay readable after a finish; a cancellation drops them.
  void terminate(StreamTermination how, std::exception_ptr error = nullptr) {
    Handler handler;
    std::shared_ptr<WaitNode> waiter;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) return;
      terminated_ = how;
      error_ = std::move(error);
      if (how == StreamTermination::cancelled) dropped.swap(buffer_);
      handler = std::move(handler_);
      handler_ = nullptr;
      waiter = std::move(waiter_);
    }
    // The handler may own the producer (an observation holding a continuation): it is
    // released here, which breaks that cycle.
    if (handler) handler(how);
    if (waiter) waiter->fire(WaitNode::woken);
  }

  void setOnTermination(Handler handler) {
    std::optional<StreamTermination> already;
    {
      std::lock_guard lock(mutex_);
      if (terminated_) {
        already = terminated_;
      } else {
        handler_ = std::move(handler);
        return;
      }
    }
    if (handler) handler(*already);
  }

  bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_.has_value();
  }

  // Consumer side.
  enum class Poll { element, ended, wait };
  // Takes an element if one is buffered. `out` is set for `element`.
  Poll poll(std::optional<T>& out, std::exception_ptr& error) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      return Poll::element;
    }
    if (terminated_) {
      error = std::exchange(error_, nullptr);
      return Poll::ended;
    }
    return Poll::wait;
  }

  // Installs the consumer's wait unless something arrived meanwhile.
  bool installWaiter(std::shared_ptr<WaitNode> node) {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty() || terminated_) return false;
    waiter_ = std::move(node);
    return true;
  }

  // The consumer's task was cancelled while `node` waited: end the stream as cancelled.
  void cancelWaiter(const std::shared_ptr<WaitNode>& node) {
    {
      std::lock_guard lock(mutex_);
      if (waiter_ != node) return;
    }
    terminate(StreamTermination::cancelled);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> buffer_;
  std::optional<StreamTermination> terminated_;
  std::exception_ptr error_;
  Handler handler_;
  std::shared_ptr<WaitNode> waiter_;
};

template <class T>
struct NextAwaiter {
  std::shared_ptr<StreamState<T>> state;
  std::optional<T> element;
  std::exception_ptr error;
  std::shared_ptr<WaitNode> node;

  bool await_ready() {
    if (isCancelled()) {
      state->terminate(StreamTermination::cancelled);
    }
    return state->poll(element, error) != StreamState<T>::Poll::wait;
  }
  bool await_suspend(std::coroutine_handle<> handle) {
    auto waitNode = std::make_shared<WaitNode>(Resumer::capture(handle));
    node = waitNode;
    // Once the waiter is installed the coroutine may be resumed, finish and be destroyed on
    // another thread: from there on only locals may be touched, never a member.
    auto stream = state;
    if (!stream->installWaiter(waitNode)) return false;
    std::weak_ptr<StreamState<T>> weakState = stream;
    std::weak_ptr<WaitNode> weakNode = waitNode;
    const bool armed = waitNode->armCancellation([weakState, weakNode] {
      auto strongState = weakState.lock();
      auto strongNode = weakNode.lock();
      if (strongState && strongNode) strongState->cancelWaiter(strongNode);
    });
    if (!armed) {
      // Cancelled before the registration: end the stream and wake ourselves.
      stream->cancelWaiter(waitNode);
    }
    return true;
  }
  std::optional<T> await_resume() {
    if (node) {
      node->disarm();
      if (!element && !error) {
        if (state->poll(element, error) == StreamState<T>::Poll::wait) {
          // Woken without an element only by termination; cannot happen, but stay safe.
          return std::nullopt;
        }
      }
    }
    if (error) std::rethrow_exception(error);
    return std::move(element);
  }
};

template <class T, bool Throwing>
class BasicAsyncStream {
 public:
  using Element = T;
  using Termination = StreamTermination;
  using YieldResult = typename StreamState<T>::YieldResult;

  // The producing end. Copies share the stream; any thread may yield.
  class Continuation {
   public:
    Continuation() = default;
    explicit Continuation(std::shared_ptr<StreamState<T>> state) : state_(std::move(state)) {}

    YieldResult yield(T value) const { return state_->yield(std::move(value)); }
    void finish() const { state_->terminate(StreamTermination::finished); }
    // Throwing streams only: the consumer receives `error` after the buffered elements.
    void finish(std::exception_ptr error) const requires Throwing {
      state_->terminate(StreamTermination::finished, std::move(error));
    }
    // Runs exactly once: on finish, on cancellation of the waiting consumer, or when the
    // stream is dropped. Set after termination, it runs at once.
    void onTermination(std::function<void(Termination)> handler) const {
      state_->setOnTermination(std::move(handler));
    }
    bool isTerminated() const { return state_->isTerminated(); }

   private:
    std::shared_ptr<StreamState<T>> state_;
  };

  BasicAsyncStream() = default;
  explicit BasicAsyncStream(std::shared_ptr<StreamState<T>> state) : state_(std::move(state)) {}
  BasicAsyncStream(BasicAsyncStream&&) noexcept = default;
  BasicAsyncStream& operator=(BasicAsyncStream&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  BasicAsyncStream(const BasicAsyncStream&) = delete;
  BasicAsyncStream& operator=(const BasicAsyncStream&) = delete;
  // Dropping the stream terminates it as cancelled.
  ~BasicAsyncStream() { drop(); }

  struct Pair {
    BasicAsyncStream stream;
    Continuation continuation;
  };
  static Pair makeStream() {
    auto state = std::make_shared<StreamState<T>>();
    return Pair{BasicAsyncStream(state), Continuation(state)};
  }

  // A stream whose producer is set up by `build` before this returns.
  static BasicAsyncStream create(const std::function<void(Continuation)>& build) {
    auto [stream, continuation] = makeStream();
    build(continuation);
    return std::move(stream);
  }

  // A stream that yields nothing and has ended.
  static BasicAsyncStream finished() {
    auto [stream, continuation] = makeStream();
    continuation.finish();
    return std::move(stream);
  }

  // The next element, or std::nullopt once the stream has ended. A cancelled consumer ends
  // the stream (as cancelled) and gets std::nullopt. Throwing streams rethrow their error.
  NextAwaiter<T> next() { return NextAwaiter<T>{state_, std::nullopt, nullptr, nullptr}; }

  bool valid() const { return static_cast<bool>(state_); }

 private:
  void drop() {
    if (state_) state_->terminate(StreamTermination::cancelled);
    state_.reset();
  }
  std::shared_ptr<StreamState<T>> state_;
};

}  // namespace detail

using StreamTermination = detail::StreamTermination;

// An unbounded stream with one consumer and any number of producers.
//   auto [stream, continuation] = AsyncStream<int>::makeStream();
//   while (auto value = co_await stream.next()) { ... }
template <class T>
using AsyncStream = detail::BasicAsyncStream<T, false>;

// The same, ending with an error: finish(std::exception_ptr) makes next() rethrow it.
template <class T>
using AsyncThrowingStream = detail::BasicAsyncStream<T, true>;

template <class S>
struct IsAsyncStream : std::false_type {};
template <class T, bool Throwing>
struct IsAsyncStream<detail::BasicAsyncStream<T, Throwing>> : std::true_type {};

// A stream fed by a producer task started on `executor`. Ending the stream (dropping it or
// cancelling its consumer) cancels the producer; when the producer returns, the stream
// finishes (with the producer's error, for a throwing stream; a cancellation is no error).
template <class S>
S streamFromTask(Executor& executor, std::function<Task<void>(typename S::Continuation)> producer) {
  auto [stream, continuation] = S::makeStream();
  auto task = [](std::function<Task<void>(typename S::Continuation)> make,
                 typename S::Continuation out) -> Task<void> {
    std::exception_ptr failure;
    try {
      co_await make(out);
    } catch (...) {
      failure = std::current_exception();
    }
    if constexpr (requires { out.finish(failure); }) {
      if (failure && !isCancellationError(failure)) {
        out.finish(failure);
        co_return;
      }
    }
    out.finish();
  }(std::move(producer), continuation);
  auto handle = spawn(std::move(task), executor);
  continuation.onTermination([handle](StreamTermination) { handle.cancel(); });
  return std::move(stream);
}

}  // namespace platform
