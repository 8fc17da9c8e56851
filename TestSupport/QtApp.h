#pragma once
// The one QApplication of a test program: made on first use and never destroyed (tearing it down
// among the other static objects at exit is not worth ordering). Header only, like QtWait.h.

#include <QApplication>
#include <cstdlib>
#include <string>

namespace testsupport {

// `name` becomes the application's name. The offscreen platform unless `onScreen`, where the
// environment chooses (the desktop session sets xcb).
inline QApplication& qtApplication(const char* name, bool onScreen = false) {
  static std::string storedName = name;
  static int argc = 1;
  static char* argv[] = {storedName.data(), nullptr};
  static QApplication* application = [onScreen] {
    if (!onScreen) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *application;
}

}  // namespace testsupport
