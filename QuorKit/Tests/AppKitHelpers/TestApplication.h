/*
 * Supplies the QApplication for the helper tests under one fixed name.
 */
#pragma once

#include <QApplication>

#include <cstdlib>
#include "TestSupport/QtApp.h"

namespace apptest {

inline QApplication& application() {
  return testsupport::qtApplication("QuorKitAppKitHelpersTests");
}

}  // namespace apptest
