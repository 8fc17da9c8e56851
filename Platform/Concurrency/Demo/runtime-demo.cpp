// Runs a few tasks, a stream and a cancellation on the Qt main executor and prints what
// happened; a smoke test of the runtime until the programs exist.

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskGroup.h"

namespace {

using namespace std::chrono_literals;
using platform::Task;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed per line, so the output so far is visible even if a later step hangs.
  std::fflush(stdout);
}

Task<int> countTo(platform::Clock& clock, int n) {
  for (int i = 1; i <= n; ++i) co_await clock.sleep(5ms);
  co_return n;
}

Task<void> demo(platform::Clock& clock) {
  auto results = co_await platform::whenAll<int>([&] {
    std::vector<Task<int>> tasks;
    tasks.push_back(countTo(clock, 3));
    tasks.push_back(countTo(clock, 2));
    return tasks;
  }());
  say("tasks: counted to " + std::to_string(results[0]) + " and " + std::to_string(results[1]));

  auto [stream, continuation] = platform::AsyncStream<int>::makeStream();
  continuation.onTermination([](platform::StreamTermination how) {
    say(std::string("stream: terminated (") +
        (how == platform::StreamTermination::finished ? "finished" : "cancelled") + ")");
  });
  // Yields 10, 20 and 30, so the sum is 60: elements still buffered at finish() are read before
  // the stream ends. The termination handler runs on this thread, inside finish().
  std::thread producer([c = continuation] {
    for (int i = 1; i <= 3; ++i) c.yield(i * 10);
    c.finish();
  });
  int sum = 0;
  while (auto value = co_await stream.next()) sum += *value;
  // Besides being required before the thread object is destroyed, the join makes sure the
  // handler's line is printed before the sum.
  producer.join();
  say("stream: sum of elements from another thread is " + std::to_string(sum));

  auto sleeper = platform::spawn(clock.sleep(1h), platform::mainExecutor());
  // Gives the sleeper time to start waiting, so the cancellation meets a sleep in progress.
  co_await clock.sleep(10ms);
  sleeper.cancel();
  try {
    co_await sleeper;
    say("cancellation: the sleep ended normally (unexpected)");
  } catch (const platform::CancellationError&) {
    say("cancellation: an hour-long sleep woke at once with CancellationError");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::QtMainExecutor mainExecutor;
  // demo() spawns its sleeper on mainExecutor(); without this it would get the fallback executor,
  // whose jobs nobody runs here.
  platform::setMainExecutor(&mainExecutor);
  platform::ContinuousClock clock;
  auto handle = platform::spawn(demo(clock), mainExecutor);
  // Exit status: 0 when the demo completes, 1 when it ends with an error, 2 on the timeout.
  int status = 0;
  handle.onComplete([&] {
    // Posted so that the status is set and quit() called from a job of the main executor,
    // whichever thread completes the task.
    mainExecutor.post([&] {
      if (handle.error()) {
        say("demo failed");
        status = 1;
      } else {
        say("done");
      }
      app.quit();
    });
  });
  // A hang is a failure too.
  QTimer::singleShot(10s, &app, [&] {
    say("demo timed out");
    status = 2;
    app.quit();
  });
  app.exec();
  // Cleared while the executor still exists, since the global pointer would otherwise outlive it.
  platform::setMainExecutor(nullptr);
  return status;
}
