/*
 * Hands a configuration for the panel's shortcut to a new HotKeyRecorderView, which a non-null
 * `parent` deletes as its Qt child.
 */
#include "Features/MainWindowFeature/OnboardingView.h"

#include "Features/Global/Constants.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"

namespace Tavrel {

QWidget* makeOnboardingView(QWidget* parent) {
  return new QuorKitPrivate::HotKeyRecorderView(
      QuorKitPrivate::HotKeyConfiguration{kPanelShortcutID, false, "Keyboard Shortcut:"}, parent);
}

}  // namespace Tavrel
