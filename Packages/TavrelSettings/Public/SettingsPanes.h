#pragma once

#include <QWidget>

#include <vector>

#include "QuorKitPrivate/SettingsKit/Pane.h"

namespace TavrelSettings {

// The application's panes of the settings window, in order: Appearance, Rules, Scripts. Each
// has its own store, made here; call once per launch, on the main thread.
std::vector<QuorKitPrivate::Pane> makeSettingsPanes();

// The rows the application puts at the top of the General pane (the agent configuration's
// leading General view): clear search state, the panel's shortcut, "Disable in Apps…".
QWidget* makeGeneralSettingsLeadingView(QWidget* parent = nullptr);

}  // namespace TavrelSettings
