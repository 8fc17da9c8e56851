/*
 * Turns a termination signal into an orderly end. The handler writes the signal's number to a
 * pipe; a detached thread blocked on the other end reads it, closes the menus presses opened,
 * logs, and raises the signal again with its default action. The flag `ending`, set by the first
 * signal and never cleared, sends a second one straight to the default action.
 */
#include "Platform/Accessibility/Termination.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Platform/Accessibility/Internal/PressLane.h"
#include "Platform/Concurrency/ThreadName.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"

namespace platform::ax {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};
std::atomic<bool> ending{false};

// Async-signal-safe: hands the signal to the termination thread; a second one ends the process.
void onSignal(int signal) {
  if (ending.exchange(true)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    // The signal is blocked while its handler runs, so the raised one takes effect on return.
    return;
  }
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
}

void closeThenEnd(bool alwaysLogged) {
  nameThisThread("termination");
  unsigned char number = 0;
  while (::read(signalPipe[0], &number, 1) != 1) {
  }
  const int signal = number;
  const std::string name = std::string("SIG") + ::sigabbrev_np(signal);
  const Logger log(logs::application);
  const std::size_t closed = detail::closeWhatPressesOpened(kPressCloseTime);
  if (closed > 0)
    log.notice("stopped by " + name + ": the menus a press had open were closed first");
  else if (alwaysLogged)
    log.notice("stopped by " + name);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void closePressesOnTerminationSignals(bool alwaysLogged) {
  // The first call's `alwaysLogged` holds; later calls change nothing.
  static const bool installed = [alwaysLogged] {
    // Without a pipe no handler is installed, and the signals keep the action they had.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return false;
    // The pipe and its reader come before the handlers, which depend on both.
    std::thread(closeThenEnd, alwaysLogged).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace platform::ax
