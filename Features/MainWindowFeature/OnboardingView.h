#pragma once

class QWidget;

namespace Tavrel {

// The application's row of the onboarding window: the recorder of the panel's own shortcut
// (id 1) titled "Keyboard Shortcut:", with its warnings. The caller owns the result.
QWidget* makeOnboardingView(QWidget* parent = nullptr);

}  // namespace Tavrel
