#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace QuorKitPrivate {

// One tab of the settings window. The window takes the widget into its page stack (it becomes the
// widget's parent) when the panes are set; a widget that a later setPanes drops is deleted.
struct Pane {
  std::string label;                // the tab's label, and the window title while it is selected
  std::string identifier;           // selects the tab (SettingsWindowController::selectTab)
  QuorKit::SymbolName systemImage;  // the tab's icon
  QPointer<QWidget> viewController;
};

}  // namespace QuorKitPrivate
