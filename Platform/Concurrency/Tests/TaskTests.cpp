/*
 * Pins down the rules of coroutine tasks: they start lazily, pass on values and errors, share
 * cancellation with what they await, and resume on the executor they suspended on. Many tests
 * drain a ManualExecutor by hand: runOne() brings a task to its first suspension, the test cancels
 * there, and runUntilIdle() runs the rest. Where real threads take part, blockingWait() or a drain
 * loop waits for the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/Task.h"

namespace platform {
namespace {

Task<int> answer() {
  co_return 42;
}

Task<int> failing() {
  throw std::runtime_error("boom");
  // Not reached, but a co_return makes the function a coroutine: the error is then kept in the
  // task and thrown where it is awaited, not by the call itself.
  co_return 0;
}

Task<int> sumOfChildren() {
  const int a = co_await answer();
  const int b = co_await answer();
  co_return a + b;
}

TEST(Task, BlockingWaitReturnsTheValueOrRethrowsTheError) {
  EXPECT_EQ(blockingWait(sumOfChildren()), 84);
  EXPECT_THROW(blockingWait(failing()), std::runtime_error);
}

TEST(Task, IsLazyAndDroppingAnUnstartedTaskRunsNothing) {
  bool ran = false;
  {
    auto task = [](bool* flag) -> Task<void> {
      *flag = true;
      // Without this the lambda would be a plain function and set the flag as soon as it is
      // called.
      co_return;
    }(&ran);
  }
  EXPECT_FALSE(ran);
}

TEST(Task, SpawnRunsOnlyWhenTheExecutorIsDrained) {
  ManualExecutor executor;
  std::vector<std::string> events;
  auto handle = spawn(
      [](std::vector<std::string>* log) -> Task<int> {
        log->push_back("ran");
        co_return 7;
      }(&events),
      executor);
  // spawn() only posts the start, so nothing has run before the first drain.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(handle.isFinished());
  executor.runUntilIdle();
  ASSERT_TRUE(handle.isFinished());
  EXPECT_EQ(handle.result(), 7);
  EXPECT_EQ(events, std::vector<std::string>{"ran"});
}

// An executor destroyed with jobs queued (the Qt loop as the program quits) drops them: a task
// whose start was among them is freed, its body never run.
TEST(Task, ASpawnWhoseStartIsDroppedFreesTheTaskUnrun) {
  // The sentinel moves into the coroutine's frame as its parameter, so `watch` expires exactly
  // when that frame is destroyed.
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  bool ran = false;
  // Declared outside the scope so that the handle outlives the executor; holding it must not keep
  // the frame alive.
  TaskHandle<void> handle;
  {
    ManualExecutor executor;
    handle = spawn(
        [](std::shared_ptr<int> held, bool* flag) -> Task<void> {
          *flag = true;
          co_return;
        }(std::move(sentinel), &ran),
        executor);
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the unstarted task's frame outlived the dropped job";
  EXPECT_FALSE(ran);
  EXPECT_FALSE(handle.isFinished());
}

Task<std::vector<bool>> cancellationSeenByParentAndChild(std::shared_ptr<TaskState>* self) {
  *self = currentTask();
  co_await yieldNow();  // the test cancels here
  std::vector<bool> seen;
  seen.push_back(isCancelled());
  // The nested task is awaited, not spawned, so it has to see the cancellation of the task that
  // awaits it.
  seen.push_back(co_await []() -> Task<bool> { co_return isCancelled(); }());
  co_return seen;
}

TEST(Task, AnAwaitedTaskSharesTheCancellationOfItsParent) {
  ManualExecutor executor;
  std::shared_ptr<TaskState> self;
  auto handle = spawn(cancellationSeenByParentAndChild(&self), executor);
  // Runs the task up to its yieldNow(), by which time it has stored its state in `self`.
  executor.runOne();
  ASSERT_NE(self, nullptr);
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(handle.result(), (std::vector<bool>{true, true}));
}

TEST(Task, CheckCancellationThrowsCancellationErrorOnlyWhenCancelled) {
  ManualExecutor executor;
  auto body = []() -> Task<int> {
    checkCancellation();
    co_await yieldNow();
    checkCancellation();
    co_return 1;
  };
  auto running = spawn(body(), executor);
  executor.runUntilIdle();
  EXPECT_EQ(running.result(), 1);

  auto cancelled = spawn(body(), executor);
  // The first check has passed when the task stops at yieldNow(), so it is the second one that
  // throws.
  executor.runOne();
  cancelled.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(cancelled.isFinished());
  EXPECT_TRUE(isCancellationError(cancelled.error()));
  EXPECT_THROW(cancelled.result(), CancellationError);
}

TEST(Task, UnlessCancelledPassesOnCancellationAndHandsOverOtherErrors) {
  const auto handled = [](std::exception_ptr thrown) {
    std::string seen;
    try {
      std::rethrow_exception(thrown);
    } catch (...) {
      // unlessCancelled() is given no exception: it works on the one being handled, so it has to
      // be called inside a catch block. A cancellation leaves it again, and the handler sees only
      // other errors.
      unlessCancelled([&](const std::exception_ptr& error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          seen = e.what();
        }
      });
    }
    return seen;
  };
  EXPECT_EQ(handled(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_THROW(handled(std::make_exception_ptr(CancellationError())), CancellationError);
}

TEST(Task, SpawnedTasksInheritLocalsButNotCancellation) {
  ManualExecutor executor;
  // The address is the key, not the value. Being static, it can be used in readLocal without a
  // capture.
  static const char key = 0;
  auto locals = std::make_shared<const TaskLocals>()->with(&key, std::make_shared<int>(5));
  auto readLocal = []() -> Task<int> {
    auto value = currentTaskLocals()->get(&key);
    // The local comes back untyped, so the cast has to name the type that was stored under this
    // key, here int.
    co_return *static_cast<const int*>(value.get());
  };
  TaskHandle<int> inner;
  auto outer =
      spawn(withTaskLocals(locals,
                           [](TaskHandle<int>* out, Executor* ex, auto read) -> Task<void> {
                             *out = spawn(read(), *ex);
                             co_await yieldNow();
                           }(&inner, &executor, readLocal)),
            executor);
  // The outer task has spawned the inner one and stopped at yieldNow(). Cancelling it now shows
  // that the inner task, still queued, keeps its local 5 and is not cancelled.
  executor.runOne();
  outer.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(inner.isFinished());
  EXPECT_EQ(inner.result(), 5);
  EXPECT_FALSE(inner.isCancelled());
}

TEST(Task, SpawnChildIsCancelledWithItsParent) {
  ManualExecutor executor;
  TaskHandle<void> child;
  auto parent = spawn(
      [](TaskHandle<void>* out, Executor* ex) -> Task<void> {
        *out = spawnChild(
            []() -> Task<void> {
              co_await yieldNow();
              checkCancellation();
            }(),
            *ex);
        co_await *out;
      }(&child, &executor),
      executor);
  // The parent has started the child and waits for it, so the cancellation reaches the child
  // through the parent before its check runs.
  executor.runOne();
  parent.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(child.isFinished());
  EXPECT_TRUE(child.isCancelled());
  EXPECT_TRUE(isCancellationError(child.error()));
}

TEST(Task, ResumeOnHopsToTheBackgroundAndBackToMain) {
  ManualExecutor main;
  setMainExecutor(&main);
  const auto mainThread = std::this_thread::get_id();
  auto handle = spawn(
      []() -> Task<std::vector<bool>> {
        std::vector<bool> onMainThread;
        // Taken inside the task: it is the test's thread, the one that drains `main`, and so the
        // thread that resumeOnMain() has to come back to.
        const auto home = std::this_thread::get_id();
        co_await resumeOn(backgroundExecutor());
        onMainThread.push_back(std::this_thread::get_id() == home);
        co_await resumeOnMain();
        onMainThread.push_back(std::this_thread::get_id() == home);
        co_return onMainThread;
      }(),
      main);
  while (!handle.isFinished()) main.runUntilIdle();
  // `main` is a local of this test, so the global pointer to it must be cleared before it goes.
  setMainExecutor(nullptr);
  EXPECT_EQ(handle.result(), (std::vector<bool>{false, true}));
  EXPECT_EQ(std::this_thread::get_id(), mainThread);
}

// A thread that waits for a task may see it finished and end while another thread still wakes
// its loop: the pool thread the task finished on, or the thread that posted the task's last step
// back to the loop, which the waiting thread ran before the post's wake-up. The loop must outlive
// both wake-ups (ThreadSanitizer reports the destroyed condition variable otherwise; unchecked,
// the wake-up wrote into freed memory).
TEST(Task, AThreadMayEndRightAfterItsBlockingWaitReturns) {
  // Grows only while a waiter runs, and each waiter is joined before the next one starts, so it
  // needs no lock. The resumers themselves may still be running then and are joined at the end.
  std::vector<std::thread> resumers;
  const std::function<Task<int>()> tasks[] = {
      []() -> Task<int> {
        co_await resumeOn(backgroundExecutor());
        co_return 7;
      },
      [&resumers]() -> Task<int> {
        co_return co_await withContinuation<int>(
            [&resumers](Continuation<int> c) { resumers.emplace_back([c] { c.resume(7); }); });
      },
  };
  for (const auto& task : tasks) {
    // The moment between the task's end and the last wake-up is short, so each kind of task is
    // tried 200 times.
    for (int i = 0; i < 200; ++i) {
      std::thread waiter([&] { EXPECT_EQ(blockingWait(task()), 7); });
      waiter.join();
    }
  }
  for (auto& resumer : resumers) resumer.join();
}

TEST(Task, AWaitResumesOnTheExecutorItSuspendedOn) {
  // A completion arriving on another thread must not run the waiting task there.
  ManualExecutor main;
  auto handle = spawn(
      []() -> Task<bool> {
        const auto home = std::this_thread::get_id();
        const int value = co_await withContinuation<int>(
            [](Continuation<int> c) { std::thread([c] { c.resume(3); }).detach(); });
        co_return value == 3 && std::this_thread::get_id() == home;
      }(),
      main);
  while (!handle.isFinished()) main.runUntilIdle();
  EXPECT_TRUE(handle.result());
}

TEST(Task, AContinuationResumesExactlyOnce) {
  auto result = blockingWait([]() -> Task<int> {
    co_return co_await withContinuation<int>([](Continuation<int> c) {
      std::vector<std::thread> racers;
      for (int i = 0; i < 8; ++i) racers.emplace_back([c, i] { c.resume(i); });
      // Joined inside the callback, so that the error below surely comes after a resume. The first
      // of the eight wins, with a value from 0 to 7, and the late error is ignored.
      for (auto& racer : racers) racer.join();
      c.resumeThrowing(std::make_exception_ptr(std::runtime_error("late")));
    });
  }());
  EXPECT_GE(result, 0);
  EXPECT_LT(result, 8);

  EXPECT_THROW(blockingWait([]() -> Task<void> {
                 co_await withContinuation<void>([](Continuation<void> c) {
                   c.resumeThrowing(std::make_exception_ptr(std::runtime_error("failed")));
                 });
               }()),
               std::runtime_error);
}

TEST(Task, BlockingWaitFinishesWhenTheTaskEndsOnAnotherExecutor) {
  auto value = blockingWait([]() -> Task<int> {
    co_await resumeOn(backgroundExecutor());
    co_return 9;
  }());
  EXPECT_EQ(value, 9);
}

TEST(Task, CancellingTwiceRunsCallbacksOnce) {
  auto state = TaskState::make(nullptr);
  int calls = 0;
  auto registration = state->tryOnCancel([&] { ++calls; });
  ASSERT_TRUE(registration.has_value());
  state->cancel();
  state->cancel();
  EXPECT_EQ(calls, 1);
  // Once the state is cancelled, a new callback is neither registered nor called: the empty result
  // tells the caller to deal with the cancellation itself.
  EXPECT_FALSE(state->tryOnCancel([&] { ++calls; }).has_value());
  EXPECT_EQ(calls, 1);
}

// A cancellation that came before the child existed must not be missed.
TEST(Task, AChildOfAnAlreadyCancelledParentStartsCancelled) {
  auto parent = TaskState::make(nullptr);
  parent->cancel();
  EXPECT_TRUE(TaskState::makeChild(parent, nullptr)->isCancelled());
}

}  // namespace
}  // namespace platform
