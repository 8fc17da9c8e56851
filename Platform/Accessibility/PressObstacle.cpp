// Why a press did not go through: read off the X server, and off what the backend saw of the
// application's answers.

#include <memory>

#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"

namespace platform::ax {

namespace {

// The last call to one of the process's applications went unanswered in time, and none was
// answered since (a press lane's calls are told to the backend too).
bool stoppedAnswering(pid_t pid) {
  detail::Backend& backend = detail::Backend::shared();
  return backend.transport.run([&] {
    for (const std::string& bus : backend.applications.busesOf(pid))
      if (backend.transport.unansweredSince(bus)) return true;
    return false;
  });
}

}  // namespace

PressObstacle pressObstacleOf(pid_t pid, bool askKeyboard) {
  // Its elements are gone with it, which reads as an item that vanished or went silent.
  if (pid > 0 && !x11::processIsAlive(pid)) return PressObstacle::quit;
  // Before the keyboard: an application that stopped with a menu open holds it itself.
  if (askKeyboard && stoppedAnswering(pid)) return PressObstacle::notAnswering;
  const auto c = x11::Connection::open();
  if (!c) return PressObstacle::none;
  if (x11::hasModalWindow(*c, pid)) return PressObstacle::modalDialog;
  // A press's hold of the person's keyboards leaves the core keyboard free: a grab of it that
  // fails is another program's.
  if (askKeyboard && x11::keyboardHeldByAnotherClient(*c)) return PressObstacle::keyboardHeld;
  return PressObstacle::none;
}

}  // namespace platform::ax
