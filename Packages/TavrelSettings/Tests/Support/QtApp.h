#pragma once

#include <QApplication>

#include <cstdlib>

#include "TestSupport/QtApp.h"

namespace settingstests {

// TAVREL_SETTINGS_SCREENSHOT=<file> runs the widget tests on the real display (to take a
// picture of the pane); otherwise they run offscreen.
inline const char* screenshotPath() {
  return std::getenv("TAVREL_SETTINGS_SCREENSHOT");
}

inline QApplication& app() {
  return testsupport::qtApplication("tavrel-settings-tests", screenshotPath() != nullptr);
}

}  // namespace settingstests
