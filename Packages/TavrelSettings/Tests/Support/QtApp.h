#pragma once

#include <QApplication>

#include <cstdlib>

namespace settingstests {

// TAVREL_SETTINGS_SCREENSHOT=<file> runs the widget tests on the real display (to take a
// picture of the pane); otherwise they run offscreen.
inline const char* screenshotPath() {
  return std::getenv("TAVREL_SETTINGS_SCREENSHOT");
}

// One application for the whole test program, never destroyed: tearing it down among the other
// static objects at exit is not worth ordering.
inline QApplication& app() {
  static int argc = 1;
  static char name[] = "tavrel-settings-tests";
  static char* argv[] = {name, nullptr};
  if (screenshotPath() == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace settingstests
