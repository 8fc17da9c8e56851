#pragma once

#include <QApplication>
#include <cstdlib>

namespace apptest {

// One application object for the whole test program, on the offscreen platform.
inline QApplication& application() {
  static int argc = 1;
  static char name[] = "QuorKitAppKitHelpersTests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace apptest
