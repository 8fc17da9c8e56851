#include "Features/MainWindowFeature/OnboardingView.h"

#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"

namespace Tavrel {

QWidget* makeOnboardingView(QWidget* parent) {
  return new QuorKitPrivate::HotKeyRecorderView(
      QuorKitPrivate::HotKeyConfiguration{1, false, "Keyboard Shortcut:"}, parent);
}

}  // namespace Tavrel
