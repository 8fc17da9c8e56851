#pragma once

// The press thread: every call a press makes to the application runs on a thread of its own, over
// a connection of its own to the accessibility bus. A press waits on the application for seconds
// (a GTK menu item pressed with the keyboard, MenuPress.h: each menu up to 2 s to show; Qt's
// DoAction, answered only once the item's handler has run; an application that stops answering,
// a whole messaging timeout), and the backend thread serves every other application's read
// meanwhile. What is cheap and cached (the object, toolkit, process, timeout) is decided on the
// backend thread before the press is handed over; the press thread never waits for the backend
// thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Messages.h"
#include "Platform/Accessibility/KeyBinding.h"

namespace platform {
class TaskState;
}

namespace platform::ax::detail {

class PressCallBudget;

// A press as the backend thread hands it over.
struct PressRequest {
  ObjectPath item;
  Toolkit toolkit = Toolkit::other;  // the application's
  std::optional<pid_t> pid;          // the application's process
  int timeoutMs = 0;                 // its messaging timeout: each call waits this long at most
  std::string busAddress;            // the accessibility bus the backend is connected to
  // What the press's calls may still wait for answers in all (pressCallBudget); null: each call
  // its timeout.
  std::shared_ptr<const PressCallBudget> budget;
};

class MenuSession;

class Backend;

class PressThread final {
 public:
  // Never destroyed: the thread may still wait on the application while statics are torn down at
  // exit. Started at the first call.
  static PressThread& shared();
  PressThread(const PressThread&) = delete;
  PressThread& operator=(const PressThread&) = delete;

  // Any thread but this one: runs the press here (pressOverSession) and waits for its result, one
  // press at a time in the order asked. Once the caller's task is cancelled, the press waits for no
  // more answers. kAXErrorAPIDisabled when the bus cannot be reached, or was lost during the press.
  // `backend`: the one the press was resolved on, told of what the press finds.
  AXError press(Backend& backend, const PressRequest& press, platform::PressSession& hold);

  // Any thread: since when a call of the press under way has waited for the application's
  // answer (applicationsSilentSince); nothing while none waits.
  static std::optional<std::chrono::steady_clock::time_point> waitingSince();

  // Any thread: queues `work` for the closing thread and returns at once. It closes what a press
  // left open in an application that did not answer it in time, once the application answers:
  // a thread and connection of their own (to `press.busAddress`), so that its wait, up to
  // minutes, holds up neither the next press nor any read. `work` gets that thread, for calls
  // that wait longer than a session's, a session over it whose calls wait `press.timeoutMs`,
  // and `progress`, to tell when the application first answered and when what matters to the
  // person is done. Each future is ready then, or once `work` has returned, or at once when the
  // bus cannot be reached.
  struct ClosingProgress {
    std::function<void()> answered;
    std::function<void()> settled;
  };
  struct Closing {
    std::future<void> answered;
    std::future<void> settled;
  };
  static Closing closeLater(
      Backend& backend, const PressRequest& press,
      std::function<void(PressThread&, MenuSession&, const ClosingProgress& progress)> work);

  // How a call on the press thread's connection ended.
  enum class Outcome { answered, unanswered, cancelled, lost };
  struct Answer {
    Outcome outcome = Outcome::lost;
    Message reply;  // when answered: the method return or the error
  };
  // On the press thread: one call, waited for up to `timeoutMs`, or until `caller` is cancelled.
  Answer call(DBusMessage* message, int timeoutMs, const platform::TaskState* caller);

 private:
  // `reportsWaiting`: its calls are the press's, told by waitingSince().
  explicit PressThread(bool reportsWaiting);
  void threadMain();
  void post(std::function<void()> work);
  // Opens the connection to `address` (again when it was lost or the bus moved), registered on
  // the bus; false when the bus refuses it.
  bool connectTo(const std::string& address);
  void requirePressThread(const char* what) const;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // under mutex_
  std::thread::id threadId_;
  const bool reportsWaiting_;
  // The press thread's only.
  DBusConnection* connection_ = nullptr;
  std::string address_;
};

}  // namespace platform::ax::detail
